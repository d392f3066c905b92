/**
 * "Jetzt besprechen": a spontaneous meeting from now for 30 minutes with the
 * default meeting service (else the first offered), its link copied and
 * opened. The calendar's header and the main screen's palette both run it;
 * it writes no event.
 */
import { errorMessage, markText, t } from '../core/i18n.ts';
import { AppConfig } from '../core/prefs.ts';
import type { Services } from '../services/contracts.ts';
import { defaultMeetingProvider } from '../services/meetings.ts';
import { openExternal } from '../ui/links.ts';

export const TEXT_NO_MEETINGS = markText('Kein System für Online-Besprechungen eingerichtet – in den Einstellungen einschalten');

export interface MeetNowDeps {
  notify(text: string, tone?: 'error'): void;
  copy?: (text: string) => Promise<void>;
  open?: (url: string) => Promise<void>;
  now?: () => Date;
}

export async function meetNow(services: Pick<Services, 'meetings' | 'account'>, deps: MeetNowDeps): Promise<void> {
  const chosen = defaultMeetingProvider();
  const provider = services.meetings.find((entry) => entry.id === chosen) ?? services.meetings[0];
  if (!provider) {
    deps.notify(t(TEXT_NO_MEETINGS), 'error');
    return;
  }
  const start = (deps.now ?? (() => new Date()))();
  try {
    const meeting = await provider.createMeeting({
      title: t('Spontane Besprechung'),
      start: start.toISOString(),
      end: new Date(start.getTime() + 30 * 60_000).toISOString(),
      timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone,
      invitees: [],
    });
    const copied = await (deps.copy ?? ((text: string) => navigator.clipboard.writeText(text)))(meeting.joinUrl).then(
      () => true,
      () => false,
    );
    const demo = AppConfig.demoMode || services.account.kind === 'mock';
    if (!demo) await (deps.open ?? openExternal)(meeting.joinUrl);
    const vars = { provider: t(provider.label), url: meeting.joinUrl };
    // Without the clipboard the notice still carries the link, but claims no copy.
    deps.notify(copied ? t('{provider}: Link kopiert – {url}', vars) : t('{provider}: {url}', vars));
  } catch (err) {
    deps.notify(errorMessage(err), 'error');
  }
}
