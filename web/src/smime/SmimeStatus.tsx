/**
 * The reader's S/MIME line: checking, the verdict with the signer, or why no
 * verdict was possible; it unfolds into the certificate details and the
 * attachments inside the signed content. The raw message is fetched and the
 * analysis module loaded only for a message whose attachment list carries an
 * S/MIME part, and each answer is kept for the page's lifetime (200 entries).
 *
 * No chain is checked against a trust store here, so a valid signature by a
 * signer whose chain was not validated is shown in the neutral tone with the
 * note that the signer is not verified; the ok tone needs a validated chain.
 *
 * A signature that covers only a part of the mail never gets the verdict
 * line of the whole mail: the line says that only a part is signed, names
 * that part and the unsigned ones, and the attachment bar marks the unsigned
 * files (`unsignedFileNames`).
 */
import { useEffect, useState } from 'react';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import { canViewInApp, saveFile, viewFile } from '../files/files.ts';
import type { AttachmentInfo, MailBody, MailMessage } from '../store/types.ts';
import type { SmimeResult } from './analyze.ts';
import type { PartLabel } from './mime.ts';
import { hasSmimeHint } from './hints.ts';
import './smime.css';

export type SmimeState = { phase: 'none' } | { phase: 'checking' } | { phase: 'done'; result: SmimeResult } | { phase: 'error'; reason: string };

interface RawSource {
  engine: { getRawMessage(message: MailMessage): Promise<Uint8Array | undefined> };
}

export const CACHE_LIMIT = 200;
const cache = new Map<string, SmimeResult | null>();

export function rememberSmime(id: string, result: SmimeResult | null): void {
  if (!cache.has(id) && cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value!);
  cache.set(id, result);
}

/** @internal test seam */
export function cachedSmime(id: string): SmimeResult | null | undefined {
  return cache.get(id);
}

export function useSmimeStatus(services: RawSource, message: MailMessage | undefined, attachments: readonly AttachmentInfo[] | undefined, online: boolean): SmimeState {
  const hint = hasSmimeHint(attachments);
  const [state, setState] = useState<SmimeState>({ phase: 'none' });
  const id = message?.id;
  useEffect(() => {
    if (!message || !hint) return setState({ phase: 'none' });
    const cached = cache.get(message.id);
    if (cached !== undefined) return setState(cached ? { phase: 'done', result: cached } : { phase: 'none' });
    if (!online) return setState({ phase: 'error', reason: t('Offline – die Unterschrift wird geprüft, sobald wieder eine Verbindung besteht.') });
    let live = true;
    setState({ phase: 'checking' });
    void (async () => {
      try {
        const raw = await services.engine.getRawMessage(message);
        if (!live) return;
        if (!raw) return setState({ phase: 'error', reason: t('Der Anbieter liefert die Mail nicht im Originalformat.') });
        const { analyzeSmime } = await import('./analyze.ts');
        const result = await analyzeSmime(raw, { from: message.from.address, receivedAt: message.receivedAt });
        rememberSmime(message.id, result);
        if (live) setState(result ? { phase: 'done', result } : { phase: 'none' });
      } catch (error) {
        if (live) setState({ phase: 'error', reason: errorMessage(error) });
      }
    })();
    return () => {
      live = false;
    };
    // The message row changes with its flags; only its id restarts the check.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [services.engine, id, hint, online]);
  return state;
}

const TABLE: Record<SmimeResult['status'], { label: string; tone: 'ok' | 'bad' | 'warn' | 'neutral' | 'info'; icon: string }> = {
  valid: { label: 'Signatur gültig – Inhalt unverändert', tone: 'ok', icon: '✓' },
  invalid: { label: 'Signatur ungültig – Inhalt wurde verändert', tone: 'bad', icon: '✕' },
  expired: { label: 'Zertifikat abgelaufen', tone: 'warn', icon: '!' },
  mismatch: { label: 'Absender passt nicht zum Zertifikat', tone: 'warn', icon: '!' },
  usage: { label: 'Zertifikat nicht für E-Mail-Signaturen vorgesehen', tone: 'warn', icon: '!' },
  unverifiable: { label: 'Signatur konnte nicht geprüft werden', tone: 'neutral', icon: '?' },
  encrypted: { label: 'Verschlüsselte Nachricht (S/MIME)', tone: 'info', icon: '🔒' },
};

export const TEXT_SIGNER_NOT_VERIFIED = 'Unterzeichner nicht bestätigt – die Zertifikatskette wurde nicht gegen vertrauenswürdige Stellen geprüft.';

export const TEXT_PARTLY_SIGNED = 'Nur ein Teil der Mail ist signiert';

/** A signed result whose signature covers only a part of the mail. */
function partlySigned(result: SmimeResult): result is SmimeResult & { coverage: NonNullable<SmimeResult['coverage']> } {
  return result.kind === 'signed' && result.coverage !== undefined;
}

/**
 * Label, tone and icon of a result; a valid signature without a validated
 * chain stays neutral, and one that covers only a part of the mail says so
 * instead of vouching for the content.
 */
export function statusLook(result: SmimeResult): { label: string; tone: string; icon: string } {
  const row = TABLE[result.status];
  if (result.status === 'valid' && partlySigned(result)) return { label: TEXT_PARTLY_SIGNED, tone: 'warn', icon: '!' };
  if (result.status === 'valid' && !result.chainValidated) return { ...row, tone: 'neutral' };
  return row;
}

function partText(label: PartLabel): string {
  switch (label.kind) {
    case 'text':
      return t('Text');
    case 'html':
      return t('HTML-Text');
    case 'message':
      return t('angehängte Nachricht');
    case 'file':
      return `„${label.name}“`;
    default:
      return label.contentType;
  }
}

const partList = (labels: readonly PartLabel[]) => labels.map(partText).join(', ');

/**
 * The body the reader shows for a mail that is one enveloped signed part
 * (smime.p7m): its signed content, which the mail's own body cannot hold,
 * so that the verdict stands above the very text it covers. Any other mail
 * keeps its body.
 */
export function signedContentBody<T extends MailBody | null | undefined>(state: SmimeState, body: T): T | MailBody {
  if (state.phase !== 'done' || !body) return body;
  const result = state.result;
  if (result.kind !== 'signed' || result.form !== 'opaque' || result.coverage || !result.inner) return body;
  return { ...body, contentType: result.inner.contentType, content: result.inner.content };
}

/** The names of the files that lie outside the signed part of a partly signed mail. */
export function unsignedFileNames(state: SmimeState): string[] {
  if (state.phase !== 'done' || !partlySigned(state.result)) return [];
  return state.result.coverage.unsigned.flatMap((label) => (label.kind === 'file' ? [label.name] : []));
}

function signerText(result: SmimeResult): string {
  const signer = result.signer;
  if (!signer) return '';
  const email = signer.emails[0];
  if (email && signer.name && signer.name !== email) return `${signer.name} <${email}>`;
  return signer.name || email || '';
}

const day = (iso: string) => new Intl.DateTimeFormat(uiLocale, { day: '2-digit', month: '2-digit', year: 'numeric' }).format(new Date(iso));

export function SmimeStatus({ state, messageId, showInnerAttachments, onNotice }: { state: SmimeState; messageId: string; showInnerAttachments?: boolean; onNotice: (text: string) => void }) {
  const [open, setOpen] = useState(false);
  useEffect(() => setOpen(false), [messageId]);
  if (state.phase === 'none') return null;
  if (state.phase === 'checking') {
    return (
      <div className="smime-status smime-neutral" role="status">
        <span aria-hidden="true">… </span>
        {t('Signatur wird geprüft …')}
      </div>
    );
  }
  if (state.phase === 'error') {
    return (
      <div className="smime-status smime-neutral" role="status">
        <span aria-hidden="true">? </span>
        {t('Signatur konnte nicht geprüft werden')} <span className="smime-reason">{state.reason}</span>
      </div>
    );
  }
  const result = state.result;
  const look = statusLook(result);
  const signed = result.kind === 'signed';
  const partly = partlySigned(result) ? result.coverage : null;
  const notVerified = result.status === 'valid' && !result.chainValidated && !partly;
  const inner = showInnerAttachments ? (result.inner?.attachments ?? []) : [];
  return (
    <div className={`smime-status smime-${look.tone}`} role={look.tone === 'bad' ? 'alert' : 'status'}>
      <button type="button" className="smime-line" title={t('Einzelheiten zur Signatur')} aria-expanded={open} onClick={() => setOpen(!open)}>
        <span aria-hidden="true">{look.icon} </span>
        {t(look.label)}
        {signed && !partly && signerText(result) && <span className="smime-signer"> · {signerText(result)}</span>} {open ? '▴' : '▾'}
      </button>
      {partly && (
        <p className="smime-reason smime-partly">
          {partly.signed.length > 0
            ? t('Signiert ist nur: {signed}.', { signed: partList(partly.signed) })
            : t('Signiert ist nur ein eingebetteter Teil.')}{' '}
          {partly.unsigned.length > 0 && t('Nicht signiert und nicht geprüft: {unsigned}.', { unsigned: partList(partly.unsigned) })}
        </p>
      )}
      {result.status === 'encrypted' ? (
        <p className="smime-reason">
          {t('Zum Lesen wird der private Schlüssel des Empfängers benötigt. Das Einlesen eigener Zertifikate (.p12) folgt in einer späteren Version – bis dahin die Mail in einem Programm mit installiertem Zertifikat öffnen.')}
        </p>
      ) : result.reason ? (
        <p className="smime-reason">{t(result.reason, result.reasonVars)}</p>
      ) : notVerified ? (
        <p className="smime-reason">{t(TEXT_SIGNER_NOT_VERIFIED)}</p>
      ) : null}
      {open && signed && (
        <dl className="smime-details">
          {partly && (
            <>
              <dt>{t('Prüfung des signierten Teils')}</dt>
              <dd>
                {t(TABLE[result.status].label)}
                {signerText(result) && ` · ${signerText(result)}`}
              </dd>
            </>
          )}
          {result.signer && (
            <>
              <dt>{t('Unterzeichner')}</dt>
              <dd>{result.signer.name || '—'}</dd>
              <dt>{t('E-Mail im Zertifikat')}</dt>
              <dd>{result.signer.emails.join(', ') || '—'}</dd>
              <dt>{t('Ausgestellt von')}</dt>
              <dd>
                {result.signer.selfSigned ? t('Selbst ausgestellt') : result.signer.issuer || '—'}
                <br />
                <small>{t('Kette nicht geprüft – ob die ausstellende Stelle vertrauenswürdig ist, kann die App nicht feststellen.')}</small>
              </dd>
              <dt>{t('Gültig')}</dt>
              <dd>
                {t('{from} bis {until}', { from: day(result.signer.notBefore), until: day(result.signer.notAfter) })}
                {result.expiredSince && (
                  <>
                    <br />
                    <small>{t('Inzwischen abgelaufen – zum Zeitpunkt der Unterschrift gültig.')}</small>
                  </>
                )}
              </dd>
              <dt>{t('Seriennummer')}</dt>
              <dd>{result.signer.serial}</dd>
            </>
          )}
          {result.signedAt && (
            <>
              <dt>{t('Unterschrieben')}</dt>
              <dd>{new Intl.DateTimeFormat(uiLocale, { dateStyle: 'full', timeStyle: 'short' }).format(new Date(result.signedAt))}</dd>
            </>
          )}
          <dt>{t('Verfahren')}</dt>
          <dd>
            {result.form === 'opaque' ? t('S/MIME, eingepackt (smime.p7m)') : t('S/MIME, Unterschrift als Anhang (smime.p7s)')}
            {result.digest && ` · ${result.digest}`}
            {(result.signerCount ?? 0) > 1 && (
              <>
                <br />
                <small>{t('{n} Unterschriften – geprüft wurde die erste.', { n: result.signerCount })}</small>
              </>
            )}
          </dd>
        </dl>
      )}
      {open && result.status === 'encrypted' && (
        <p className="smime-details">
          {t('Diese Nachricht wurde mit S/MIME für den Empfänger verschlüsselt. Nur wer den passenden privaten Schlüssel besitzt, kann sie lesen – auch der Mail-Anbieter nicht.')}
        </p>
      )}
      {inner.length > 0 && (
        <div className="smime-inner">
          <span>{t('Anhänge in der signierten Nachricht')}</span>
          <ul>
            {inner.map((a, i) => (
              <li key={i}>
                📎 {a.name}{' '}
                <button
                  type="button"
                  title={t(canViewInApp(a.contentType, a.name) ? 'Im Browser ansehen' : 'Herunterladen und mit dem passenden Programm öffnen (z. B. LibreOffice)')}
                  onClick={() => void viewFile(a.name, a.contentType, a.bytes)}
                >
                  {t('Öffnen')}
                </button>{' '}
                <button type="button" onClick={() => void saveFile(a.name, a.contentType, a.bytes).then(() => onNotice(t('„{name}“ gespeichert', { name: a.name })))}>
                  {t('Speichern')}
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
