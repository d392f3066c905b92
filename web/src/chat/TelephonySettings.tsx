/**
 * The telephony section of the settings: pairing the signed-in mailbox with
 * the Telmora iT Caller ID service through a one-time code from its portal,
 * the paired state with "Trennen", and a number lookup to try it. The code
 * is sent upper-cased and only from 6 characters on; the status line says
 * what happened, with the service's own error text.
 */
import { useState, type KeyboardEvent } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { openOutside } from '../core/outsideLinks.ts';
import { Block, Note } from '../ui/controls.tsx';
import { connectPhone, disconnectPhone, phoneClient, telmoraPairUrl } from './model/phone.ts';
import type { CallerIdHit } from './model/callerId.ts';
import { usePhoneAccount } from './usePhoneLine.ts';

type Status = { ok: boolean; text: string } | null;

/**
 * Enter in a field of this section runs its own action. The section sits
 * inside the settings dialog's form, so it has no form of its own: Enter
 * must neither save and close the dialog nor submit anything else.
 */
function onEnter(run: () => void) {
  return (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    run();
  };
}

function StatusLine({ status }: { status: Status }) {
  if (!status) return null;
  return (
    <p className={status.ok ? 'status-ok' : 'status-error'} role="status">
      {(status.ok ? '✓ ' : '✕ ') + status.text}
    </p>
  );
}

function hitText(hit: CallerIdHit | null): string {
  if (!hit) return t('Zu dieser Nummer ist kein Kontakt hinterlegt.');
  return [hit.name, hit.company, hit.customerNumber ? t('Kd.-Nr. {n}', { n: hit.customerNumber }) : ''].filter(Boolean).join(' · ');
}

function TryLookup() {
  const [number, setNumber] = useState('');
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<Status>(null);
  const lookUp = async () => {
    const client = phoneClient();
    if (!client || number.trim().length < 6 || busy) return;
    setBusy(true);
    try {
      setStatus({ ok: true, text: hitText(await client.lookup(number)) });
    } catch (err) {
      setStatus({ ok: false, text: errorMessage(err) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Block title={t('Ausprobieren')}>
      <Note>{t('Eine Rufnummer eingeben – Sie sehen, wen Telmora iT Caller ID dazu in Ihrem CRM findet.')}</Note>
      <div>
        <label>
          {t('Rufnummer')}{' '}
          <input
            type="tel"
            value={number}
            placeholder="+49 30 12345678"
            onChange={(event) => setNumber(event.target.value)}
            onKeyDown={onEnter(() => void lookUp())}
          />
        </label>{' '}
        <button type="button" disabled={number.trim().length < 6 || busy} onClick={() => void lookUp()}>
          {t('Nachschlagen')}
        </button>
      </div>
      <StatusLine status={status} />
    </Block>
  );
}

export function TelephonySettings() {
  const account = usePhoneAccount();
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<Status>(null);

  const connect = async () => {
    if (code.length < 6 || busy) return;
    setBusy(true);
    try {
      const paired = await connectPhone(code);
      setCode('');
      setStatus({ ok: true, text: t('Verbunden: {who}', { who: [paired.name, paired.company].filter(Boolean).join(' · ') }) });
    } catch (err) {
      setStatus({ ok: false, text: errorMessage(err) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <Block title="Telmora iT Caller ID">
        <img src="/brand/telmora-callerid.png" width={192} height={59} alt="Telmora iT Caller ID" />
        <Note>
          {t('Rufnummern in Mails, Kontakten und der Kundenleiste per Klick anrufen – über Ihre Telefonanlage. Ihre letzten Anrufe stehen in „Heute“, mit Namen aus Ihrem CRM.')}
        </Note>
        <div className="service-tile">
          <img src="/brand/telmora-zeichen.png" width={40} height={40} alt="" />
          <div>
            <strong>Telmora iT Caller ID</strong>
            {account ? (
              <div>
                {t('Verbunden als {user} ({company})', { user: account.name, company: account.company })}{' '}
                <span className="status-ok">✓ {t('Verbunden')}</span>{' '}
                <button
                  type="button"
                  onClick={() => {
                    void disconnectPhone();
                    setStatus(null);
                  }}
                >
                  {t('Trennen')}
                </button>
              </div>
            ) : (
              <div>{t('Anrufererkennung aus Ihrem CRM für Webex Calling und Placetel – wählt über Ihre Telefonanlage.')}</div>
            )}
          </div>
        </div>
        {!account && (
          <div>
            <Note>
              {t('Im Telmora-iT-Portal unter „Webex-App verbinden“ einen Code erzeugen und hier eintragen. Quorvel.app bekommt dafür einen eigenen Zugang für dieses Gerät; Ihr Portal-Passwort bleibt bei Ihnen.')}{' '}
              <a
                href={telmoraPairUrl()}
                onClick={(event) => {
                  event.preventDefault();
                  void openOutside(telmoraPairUrl());
                }}
              >
                {t('Code im Portal erzeugen')}
              </a>
            </Note>
            <Note>
              {t('Jede Person verbindet sich mit ihrem eigenen Code – es gibt keinen gemeinsamen Firmenzugang. Die Verbindung gilt nur für das Postfach, mit dem Sie gerade angemeldet sind.')}
            </Note>
            <label>
              {t('Kopplungscode')}{' '}
              <input
                autoComplete="one-time-code"
                maxLength={8}
                placeholder="K7Q2M9"
                value={code}
                onChange={(event) => setCode(event.target.value.toUpperCase())}
                onKeyDown={onEnter(() => void connect())}
              />
            </label>{' '}
            <button type="button" disabled={code.length < 6 || busy} onClick={() => void connect()}>
              {busy ? t('Wird verbunden …') : t('Verbinden')}
            </button>
          </div>
        )}
        <StatusLine status={status} />
      </Block>
      {account && <TryLookup />}
    </>
  );
}
