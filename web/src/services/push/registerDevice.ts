/**
 * The steps every push registration starts with: the permission, the
 * gateway's push configuration and this device's subscription.
 */
import { t } from '../../core/i18n.ts';
import { askPushPermission, subscribeDevice, type DeviceSubscription } from './device.ts';
import { PushError, pushServerConfig, TEXT_NO_PUSH_SERVER } from './gateway.ts';

export async function registerDevice(): Promise<DeviceSubscription> {
  await askPushPermission();
  const config = await pushServerConfig();
  if (!config.enabled || !config.vapidPublic) throw new PushError(t(TEXT_NO_PUSH_SERVER), 0);
  return subscribeDevice(config.vapidPublic);
}
