/**
 * The sent-mail import box: searches the sender's recent sent mail for its
 * signature (for new mails and, when different, for replies) and offers
 * what it found with a preview, a name each and the choice to make them the
 * sender's defaults.
 */
import { useEffect, useState } from 'react';
import { t } from '../../../core/i18n.ts';
import { sanitizeSignatureHtml } from '../../../core/signatureHtml.ts';
import { detectSentSignature, type DetectedSignatures, type FoundSignature, type SentSource } from './detect.ts';

/** One signature to add: its HTML, the name typed for it and the kind it becomes the default for. */
export interface TakenSignature {
  found: FoundSignature;
  kind: 'new' | 'reply';
  name: string;
}

export interface SentMailBoxProps {
  source: SentSource;
  addresses: readonly string[];
  onTake: (taken: TakenSignature[], address: string, asDefault: boolean) => void;
}

export function SentMailBox({ source, addresses, onTake }: SentMailBoxProps) {
  const [address, setAddress] = useState(addresses[0] ?? '');
  const [state, setState] = useState<{ phase: 'busy' } | { phase: 'done'; result: DetectedSignatures } | { phase: 'failed'; error: string }>({ phase: 'busy' });
  const [unchecked, setUnchecked] = useState<Set<string>>(new Set());
  const [names, setNames] = useState<Partial<Record<'new' | 'reply', string>>>({});
  const [asDefault, setAsDefault] = useState(true);
  const defaultName = (kind: 'new' | 'reply') => (kind === 'reply' ? `${address} (Antwort)` : address);
  useEffect(() => {
    let live = true;
    setState({ phase: 'busy' });
    detectSentSignature(source, address).then(
      (result) => live && setState({ phase: 'done', result }),
      (err: unknown) => live && setState({ phase: 'failed', error: err instanceof Error ? err.message : String(err) }),
    );
    return () => {
      live = false;
    };
  }, [source, address]);
  const found = state.phase === 'done' ? ([['new', state.result.newMail], ['reply', state.result.reply]] as const).filter(([, f]) => f !== undefined) : [];
  return (
    <div className="signature-sent" role="group" aria-label={t('Aus einer gesendeten Mail übernehmen')}>
      <strong>{t('Aus einer gesendeten Mail übernehmen')}</strong>
      <p className="settings-note">
        {t('Liest die Signatur aus Ihren zuletzt gesendeten Mails – so übernehmen Sie auch Signaturen aus Microsoft 365, Gmail oder einem anderen Mailprogramm, samt Logo.')}
      </p>
      {addresses.length > 1 && (
        <label>
          {t('Absender')}{' '}
          <select value={address} onChange={(event) => setAddress(event.target.value)}>
            {addresses.map((a, i) => (
              <option key={a} value={a}>
                {i === 0 ? a : t('{address} (geteiltes Postfach)', { address: a })}
              </option>
            ))}
          </select>
        </label>
      )}
      {state.phase === 'busy' && <p role="status">{t('Gesendete Mails werden durchsucht …')}</p>}
      {state.phase === 'failed' && <p role="alert">{state.error}</p>}
      {state.phase === 'done' && state.result.searched === 0 && (
        <p>{t('Von {address} liegen noch keine gesendeten Mails vor. Senden Sie eine Mail mit Ihrer bisherigen Signatur oder warten Sie, bis der Ordner „Gesendet“ abgeglichen ist.', { address })}</p>
      )}
      {state.phase === 'done' && state.result.searched > 0 && found.length === 0 && (
        <p>
          {(state.result.searched === 1
            ? t('In der gesendeten Mail von {address} wurde keine Signatur erkannt.', { address })
            : t('In {n} gesendeten Mails von {address} wurde keine Signatur erkannt.', { n: state.result.searched, address })) +
            ' ' +
            t('Tipp: Kopieren Sie die Signatur aus einer gesendeten Mail und wählen Sie „HTML einfügen …“.')}
        </p>
      )}
      {found.map(([kind, f]) => (
        <div key={kind} className="signature-found">
          <label>
            <input
              type="checkbox"
              checked={!unchecked.has(kind)}
              onChange={(event) => {
                const next = new Set(unchecked);
                if (event.target.checked) next.delete(kind);
                else next.add(kind);
                setUnchecked(next);
              }}
            />{' '}
            {kind === 'reply' ? t('Für Antworten und Weiterleitungen') : found.length > 1 ? t('Für neue Mails') : t('Gefundene Signatur')}
          </label>
          <p className="settings-note">
            {t('Aus „{subject}“ vom {date}', { subject: f!.subject || t('(ohne Betreff)'), date: new Date(f!.date).toLocaleDateString() })}
            {f!.how === 'common' ? ' · ' + t('erkannt am gleichen Ende mehrerer Mails – bitte prüfen') : ''}
          </p>
          <div className="signature-preview" dangerouslySetInnerHTML={{ __html: sanitizeSignatureHtml(f!.html) }} />
          <label>
            {t('Name')}{' '}
            <input
              aria-label={t('Name für {kind}', { kind: kind === 'reply' ? t('Antworten') : t('neue Mails') })}
              maxLength={80}
              value={names[kind] ?? defaultName(kind)}
              onChange={(event) => setNames({ ...names, [kind]: event.target.value })}
            />
          </label>
        </div>
      ))}
      {found.length > 0 && (
        <>
          <label className="settings-check">
            <input type="checkbox" checked={asDefault} onChange={(event) => setAsDefault(event.target.checked)} />
            <span>{t('Als Standard für {address} verwenden', { address })}</span>
          </label>
          <button
            type="button"
            onClick={() =>
              onTake(
                found.filter(([kind]) => !unchecked.has(kind)).map(([kind, f]) => ({ found: f!, kind, name: (names[kind] ?? defaultName(kind)).trim() || address })),
                address,
                asDefault,
              )
            }
          >
            {t('Übernehmen')}
          </button>
        </>
      )}
    </div>
  );
}
