/**
 * The membership block of the booking settings ("Mitglied einer
 * Buchungsseite"): joining a colleague's page with the invitation code or
 * link, publishing this device's busy times there and leaving again. An
 * invitation from the start address is asked about first; a code that does
 * not parse is refused before anything is stored.
 */
import { useEffect, useState } from 'react';
import { errorMessage, t, uiLocale } from '../../core/i18n.ts';
import type { Services } from '../../services/contracts.ts';
import { Block, Note } from '../../ui/controls.tsx';
import { ask } from '../../ui/dialogs.tsx';
import { inviteFromText, parseMemberCode } from '../model/links.ts';
import { syncBookingMembership, takeMemberInvite } from '../membership.ts';
import { bookingPublicOrigin, loadBookingSettings, saveBookingSettings } from '../store.ts';
import { useBookingState } from '../useBookingState.ts';

const TEXT_BAD_CODE = 'Dieser Einladungscode ist unvollständig. Bitte den ganzen Code bzw. den ganzen Link kopieren.';

export function MembershipBlock({ services }: { services: Services }) {
  const { settings, status } = useBookingState();
  const [text, setText] = useState('');
  const [message, setMessage] = useState('');

  const publish = async () => {
    setMessage('');
    try {
      await syncBookingMembership(services);
    } catch (err) {
      setMessage(errorMessage(err));
    }
  };

  const join = async (input: string) => {
    const parsed = parseMemberCode(inviteFromText(input, bookingPublicOrigin()));
    if (!parsed) {
      setMessage(t(TEXT_BAD_CODE));
      return;
    }
    saveBookingSettings({ ...loadBookingSettings(), membership: parsed });
    setText('');
    await publish();
  };

  useEffect(() => {
    const invited = takeMemberInvite();
    if (!invited) return;
    void ask({
      message: loadBookingSettings().membership
        ? t('Sie sind bereits Mitglied einer Buchungsseite. Stattdessen der neuen Einladung folgen? Dann gehen Ihre belegten Zeiten (ohne Betreff oder Inhalte) nur noch an die neue Seite.')
        : t('Ein Kollege lädt Sie auf seine Buchungsseite ein. Beitreten? Veröffentlicht werden nur Ihre belegten Zeiten (ohne Betreff oder Inhalte), solange Quorvel.app geöffnet ist. Sie können jederzeit wieder austreten.'),
      confirmLabel: t('Beitreten'),
    }).then((yes) => (yes ? join(invited) : undefined));
    // once, for the invitation the start address brought
  }, []);

  const leave = () => {
    const { membership: _, ...rest } = loadBookingSettings();
    saveBookingSettings(rest);
  };

  return (
    <Block title={t('Mitglied einer Buchungsseite')}>
      {settings.membership ? (
        <>
          <Note>{t('Ihre belegten Zeiten (ohne Betreff oder Inhalte) gehen auf die Buchungsseite eines Kollegen, solange Quorvel.app geöffnet ist.')}</Note>
          {status.memberAt && <Note>{t('Zuletzt: {date}', { date: new Date(status.memberAt).toLocaleString(uiLocale) })}</Note>}
          <button type="button" onClick={() => void publish()}>
            {t('Jetzt veröffentlichen')}
          </button>
          <button type="button" onClick={leave}>
            {t('Mitgliedschaft beenden')}
          </button>
        </>
      ) : (
        <div className="settings-row">
          <label>
            <span>{t('Einladungscode oder -link')}</span>
            <input type="text" value={text} onChange={(e) => setText(e.target.value)} />
          </label>
          <button type="button" disabled={text.trim() === ''} onClick={() => void join(text)}>
            {t('Beitreten')}
          </button>
        </div>
      )}
      {(message || status.memberError) && (
        <p className="settings-hint" role="alert">
          {message || status.memberError}
        </p>
      )}
    </Block>
  );
}
