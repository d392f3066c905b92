/**
 * The question after a Teams chat file that could not go out because
 * Microsoft has not released file sharing over OneDrive yet. „Jetzt
 * freigeben“ asks Microsoft for exactly the scopes the failure named, and
 * the message goes out again after the consent's return; „Später“ leaves it
 * „Nicht gesendet“ with its „Erneut senden“, which asks again.
 */
import { useEffect, useRef } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { ask } from '../../ui/dialogs.tsx';
import { dropResend, resendAfterConsent } from '../consentResend.ts';
import type { ChatOutboxItem } from '../cache.ts';
import { chatLive } from '../live.ts';

const TEXT_ONEDRIVE_CONSENT = 'Microsoft muss das Teilen von Dateien über OneDrive einmalig freigeben. Jetzt freigeben?';

/** The scopes of a failure that asks for Microsoft's consent, else null. */
function consentScopes(err: unknown): readonly string[] | null {
  if (!(err instanceof Error) || err.name !== 'ConsentRequiredError') return null;
  const scopes = (err as { scopes?: unknown }).scopes;
  return Array.isArray(scopes) && scopes.length > 0 && scopes.every((scope) => typeof scope === 'string') ? scopes : null;
}

async function offerConsent(item: ChatOutboxItem, scopes: readonly string[], onError: (text: string) => void): Promise<void> {
  if (!(await ask({ message: t(TEXT_ONEDRIVE_CONSENT), confirmLabel: t('Jetzt freigeben'), cancelLabel: t('Später') }))) return;
  resendAfterConsent(item.localId);
  try {
    const signIn = await import('../../backends/graph/msSignIn.ts');
    await signIn.requestConsent(scopes);
  } catch (err) {
    dropResend(item.localId);
    onError(errorMessage(err));
  }
}

/** Asks for the OneDrive consent whenever a Teams chat file fails for it. */
export function useFileSendConsent(onError: (text: string) => void): void {
  const report = useRef(onError);
  report.current = onError;
  useEffect(
    () =>
      chatLive.outbox.onFailed((item, err) => {
        const scopes = consentScopes(err);
        if (scopes && item.roomId.startsWith('teams:') && (item.files?.length ?? 0) > 0) void offerConsent(item, scopes, (text) => report.current(text));
      }),
    [],
  );
}
