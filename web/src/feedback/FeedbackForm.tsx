/**
 * The feedback form "Feedback senden": type, text, an optional screenshot
 * of the view under the dialog (masked by default), an optional address for
 * questions, a hidden trap field against form-filling robots and the
 * technical details that travel along, shown openly before sending.
 */
import { useEffect, useRef, useState } from 'react';
import { Modal } from '../ui/Modal.tsx';
import { markText } from '../core/errors.ts';
import { t, uiLanguage } from '../core/i18n.ts';
import { isDesktop } from '../core/gateway.ts';
import { isCoarsePointer } from '../core/settingsIndex.ts';
import { appVersion } from '../version.ts';
import { captureScreenshot, shrinkImage } from './screenshot.ts';
import { FeedbackError, sendFeedback, type FeedbackTech, type FeedbackType } from './send.ts';

const MAX = 5000;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const TEXT_TOO_SHORT = markText('Bitte ein paar Worte schreiben.');
export const TEXT_BAD_EMAIL = markText('Bitte eine gültige E-Mail-Adresse angeben oder das Feld leer lassen.');
export const TEXT_BAD_IMAGE = markText('Dieses Bild lässt sich nicht verwenden (PNG oder JPEG wählen).');
const TEXT_CAPTURE_FAILED = markText('Das Bildschirmfoto ließ sich nicht erstellen. Sie können stattdessen ein eigenes Bild wählen.');

const TYPES: { type: FeedbackType; icon: string; label: string; prompt: string }[] = [
  { type: 'idea', icon: '💡', label: markText('Idee'), prompt: markText('Was würden Sie sich wünschen? Wobei würde es Ihnen helfen?') },
  { type: 'problem', icon: '⚠️', label: markText('Problem'), prompt: markText('Was ist passiert, und was hatten Sie erwartet? Welche Schritte führen dahin?') },
  { type: 'praise', icon: '👍', label: markText('Lob'), prompt: markText('Was gefällt Ihnen besonders?') },
];

export function feedbackPlatform(): FeedbackTech['platform'] {
  if (isDesktop()) return 'desktop';
  if (isCoarsePointer() && innerWidth < 768) return 'mobile';
  if (isCoarsePointer() && innerWidth < 1400) return 'tablet';
  return 'web';
}

export function feedbackTech(userAgent: string = navigator.userAgent, view?: string): FeedbackTech {
  const system = /iPhone|iPad|iPod/.test(userAgent) ? 'iOS' : /Android/.test(userAgent) ? 'Android' : /Windows/.test(userAgent) ? 'Windows'
    : /Mac OS X|Macintosh/.test(userAgent) ? 'macOS' : /Linux/.test(userAgent) ? 'Linux' : '';
  const browser = /Edg\//.test(userAgent) ? 'Edge' : /Firefox\//.test(userAgent) ? 'Firefox' : /Chrome\//.test(userAgent) ? 'Chrome'
    : /Safari\//.test(userAgent) ? 'Safari' : '';
  const tech: FeedbackTech = { version: appVersion, platform: feedbackPlatform(), language: uiLanguage, screen: `${innerWidth}x${innerHeight}`, system, browser };
  if (view && /^[a-z]+$/.test(view)) tech.view = view;
  return tech;
}

const PLATFORM_NAMES = { web: markText('Browser'), desktop: markText('Desktop-App'), mobile: markText('Handy'), tablet: markText('Tablet') };

export function FeedbackForm({ initialType, view, onClose }: { initialType?: FeedbackType; view?: string; onClose: () => void }) {
  const [type, setType] = useState<FeedbackType>(initialType ?? 'idea');
  const [text, setText] = useState('');
  const [email, setEmail] = useState('');
  const [trap, setTrap] = useState('');
  const [attach, setAttach] = useState(false);
  const [mask, setMask] = useState(true);
  const [shot, setShot] = useState<{ url: string; own: boolean } | null>(null);
  const [capturing, setCapturing] = useState(false);
  const [large, setLarge] = useState(false);
  const [error, setError] = useState('');
  const [sending, setSending] = useState(false);
  const [done, setDone] = useState<{ queued: boolean; email: string } | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const tech = feedbackTech(undefined, view);

  useEffect(() => {
    if (!attach || shot?.own) return;
    let live = true;
    setCapturing(true);
    const overlay = rootRef.current?.closest('.overlay');
    void captureScreenshot({ mask, exclude: overlay ? [overlay] : [] }).then(
      (url) => { if (live) setShot({ url, own: false }); },
      () => { if (live) { setError(t(TEXT_CAPTURE_FAILED)); setShot(null); } },
    ).finally(() => { if (live) setCapturing(false); });
    return () => { live = false; };
    // shot.own is read only to keep an own picture; its change never captures
  }, [attach, mask]);

  const chooseImage = async (file: File | undefined) => {
    if (!file) return;
    try {
      setShot({ url: await shrinkImage(file), own: true });
      setAttach(true);
      setError('');
    } catch {
      setError(t(TEXT_BAD_IMAGE));
    }
  };

  const submit = async () => {
    const body = text.trim();
    const address = email.trim();
    if (body.length < 3) return setError(t(TEXT_TOO_SHORT));
    if (address !== '' && !EMAIL.test(address)) return setError(t(TEXT_BAD_EMAIL));
    setSending(true);
    setError('');
    try {
      const result = await sendFeedback({
        website: trap, type, text: body.slice(0, MAX), tech,
        ...(address ? { email: address } : {}),
        ...(attach && shot ? { screenshot: shot.url } : {}),
      });
      setDone({ queued: result === 'queued', email: address });
    } catch (err) {
      setError(err instanceof FeedbackError ? err.message : String(err));
    } finally {
      setSending(false);
    }
  };

  if (done) {
    return (
      <Modal title={t('Vielen Dank!')} onClose={onClose}>
        {done.queued
          ? <p>{t('Sie sind gerade offline. Ihre Rückmeldung ist gespeichert und wird automatisch gesendet, sobald wieder eine Verbindung besteht.')}</p>
          : <p>{t('Ihre Rückmeldung ist angekommen. Wir lesen jede einzelne und nutzen sie, um Quorvel.app besser zu machen.')}
            {done.email && ' ' + t('Falls wir Rückfragen haben, melden wir uns unter {email}.', { email: done.email })}</p>}
        <div className="dialog-buttons"><button type="button" onClick={onClose}>{t('Schließen')}</button></div>
      </Modal>
    );
  }

  const prompt = TYPES.find((x) => x.type === type)!.prompt;
  return (
    <Modal title={t('Feedback senden')} onClose={onClose} className="feedback-dialog" wide>
      <div ref={rootRef} className="feedback-form">
        <div className="feedback-types" role="radiogroup">
          {TYPES.map((x) => (
            <button key={x.type} type="button" role="radio" aria-checked={type === x.type} onClick={() => setType(x.type)}>
              <span aria-hidden="true">{x.icon}</span> {t(x.label)}
            </button>
          ))}
        </div>
        <textarea aria-label={t(prompt)} placeholder={t(prompt)} maxLength={MAX} value={text} onChange={(e) => setText(e.target.value)} rows={6} />
        {text.length > 4500 && <p className="feedback-count">{t('{n} von {max} Zeichen', { n: String(text.length), max: String(MAX) })}</p>}
        <p className="feedback-note">{t('Bitte keine vertraulichen Angaben wie Kennwörter oder Kundendaten eintragen.')}</p>
        <fieldset>
          <legend>{t('Bildschirmfoto')}</legend>
          <label><input type="checkbox" checked={attach} onChange={(e) => { setAttach(e.target.checked); if (!e.target.checked) setShot(null); }} /> {t('Bildschirmfoto der aktuellen Ansicht anhängen')}</label>
          {attach && !shot?.own && (
            <label><input type="checkbox" checked={mask} onChange={(e) => setMask(e.target.checked)} /> {t('Inhalte unkenntlich machen (Texte werden zu grauen Balken)')}</label>
          )}
          {capturing && <p>{t('Bildschirmfoto wird erstellt …')}</p>}
          {attach && shot && !capturing && (
            <>
              <img className={'feedback-preview' + (large ? ' large' : '')} src={shot.url} alt={t('Vorschau des Bildschirmfotos')} onClick={() => setLarge(!large)} />
              <p className="feedback-note">{mask && !shot.own
                ? t('So sieht das Bild aus, das mitgesendet wird. Mailinhalte im Lesebereich werden nie übertragen.')
                : t('Bitte prüfen Sie die Vorschau: Alles darauf Sichtbare wird mitgesendet. Mailinhalte im Lesebereich werden nie übertragen.')}</p>
            </>
          )}
          <label className="feedback-file">{t('Eigenes Bild wählen …')}
            <input type="file" accept="image/png,image/jpeg,image/webp" onChange={(e) => void chooseImage(e.target.files?.[0])} />
          </label>
          {shot?.own && <button type="button" onClick={() => setShot(null)}>{t('Wieder die Ansicht verwenden')}</button>}
        </fieldset>
        <label>{t('E-Mail für Rückfragen (freiwillig)')}
          <input type="email" value={email} placeholder={t('Leer lassen = anonym')} onChange={(e) => setEmail(e.target.value)} />
        </label>
        <input className="feedback-trap" type="text" name="website" tabIndex={-1} autoComplete="off" aria-hidden="true" value={trap} onChange={(e) => setTrap(e.target.value)} />
        <details open>
          <summary>{t('Diese technischen Angaben werden mitgesendet')}</summary>
          <dl className="feedback-tech">
            <dt>{t('Version')}</dt><dd>{tech.version}</dd>
            <dt>{t('Plattform')}</dt><dd>{t(PLATFORM_NAMES[tech.platform])}</dd>
            <dt>{t('Sprache')}</dt><dd>{tech.language}</dd>
            <dt>{t('Bildschirm')}</dt><dd>{tech.screen}</dd>
            <dt>{t('System')}</dt><dd>{[tech.system, tech.browser].filter(Boolean).join(' · ') || '–'}</dd>
            {tech.view && <><dt>{t('Ansicht')}</dt><dd>{tech.view}</dd></>}
          </dl>
          <p className="feedback-note">{t('Es werden keine Mails, Adressen oder Kontakte gesendet. Das Feedback geht an den Hersteller, nicht an Ihren Arbeitgeber.')}</p>
        </details>
        {error && <p className="settings-error" role="alert">{error}</p>}
        <div className="dialog-buttons">
          <button type="button" onClick={onClose}>{t('Abbrechen')}</button>
          <button type="button" disabled={sending || text.length < 3} onClick={() => void submit()}>{sending ? t('Wird gesendet …') : t('Senden')}</button>
        </div>
      </div>
    </Modal>
  );
}
