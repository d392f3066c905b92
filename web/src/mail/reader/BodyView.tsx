/**
 * The body of a message: plain text with folded quotes, or HTML through the
 * sanitising renderer in the sandboxed body frame (cid: images, the dark
 * scheme with its contrast fix, zoom, remembered quote folds), and the
 * loading and offline states; both kinds offer the body's context menu.
 * Its own component so the conversation entries draw bodies the same way as
 * the pane.
 *
 * A damaged mail (its text read as far as it goes) and a very long one
 * (shown up to `LONG_BODY_CHARS`, so the window never freezes over a huge
 * text part) get a line above the text that says so and opens the original
 * message as text in the file viewer.
 */
import { useEffect, useMemo, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { viewFile } from '../../files/files.ts';
import type { Services } from '../../services/contracts.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';
import { MailBodyFrame } from './MailBodyFrame.tsx';
import { PlainMailText } from './PlainMailText.tsx';
import { foldOpen, rememberFold } from '../../mailtext/foldMemory.ts';
import { isForwardSubject } from '../../mailtext/quotes.ts';
import { mailScheme, renderMailHtml } from './renderMail.ts';
import { useInlineImages } from './useInlineImages.ts';
import { darkColours } from './readerHooks.ts';
import { emlFileName } from '../actions/presets.ts';

export type BodyState = MailBody | null | undefined;

/** Characters of a body the reader shows; the original has the rest. */
export const LONG_BODY_CHARS = 400_000;
export const TEXT_DAMAGED_BODY = 'Diese Mail ist fehlerhaft aufgebaut – ihr Text wurde so weit wie möglich gelesen.';
export const TEXT_LONG_BODY = 'Sehr lange Mail – angezeigt werden die ersten {n} Zeichen.';
export const TEXT_SHOW_SOURCE = 'Quelltext anzeigen';
export const TEXT_NO_SOURCE = 'Der Quelltext dieser Mail ist nicht verfügbar.';

/** The body as shown: cut at `LONG_BODY_CHARS` (never inside a surrogate pair). */
export function shownContent(content: string): { text: string; cut: boolean } {
  if (content.length <= LONG_BODY_CHARS) return { text: content, cut: false };
  let end = LONG_BODY_CHARS;
  const code = content.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  return { text: content.slice(0, end), cut: true };
}

function SourceNotice({ services, message, damaged, cut }: { services: Services; message: MailMessage; damaged: boolean; cut: boolean }) {
  const [error, setError] = useState<string | null>(null);
  const open = async () => {
    setError(null);
    try {
      const raw = await services.engine.getRawMessage(message);
      if (!raw || raw.length === 0) {
        setError(t(TEXT_NO_SOURCE));
        return;
      }
      await viewFile(emlFileName(message.subject) + '.txt', 'text/plain', raw);
    } catch (err) {
      setError(errorMessage(err));
    }
  };
  return (
    <p className="reader-source-notice" role="note">
      {damaged && <span>{t(TEXT_DAMAGED_BODY)} </span>}
      {cut && <span>{t(TEXT_LONG_BODY, { n: LONG_BODY_CHARS.toLocaleString() })} </span>}
      <button type="button" onClick={() => void open()}>
        {t(TEXT_SHOW_SOURCE)}
      </button>
      {error && <span className="reader-source-error"> {error}</span>}
    </p>
  );
}

interface BodyViewProps {
  services: Services;
  message: MailMessage;
  body: BodyState;
  online: boolean;
  showImages: boolean;
  zoom: number;
  onZoom?: (step: 1 | -1 | 0) => void;
  onRendered?: (blocked: number, layout: 'simple' | 'designed') => void;
  schemeFor?: (layout: 'simple' | 'designed') => ReturnType<typeof mailScheme>;
  onMenu?: (element: Element, selectedText: string, point: { x: number; y: number }) => boolean;
}

export function BodyView({ services, message, body, online, showImages, zoom, onZoom, onRendered, schemeFor, onMenu }: BodyViewProps) {
  const inline = useInlineImages(services.engine, message, body, online);
  const shown = useMemo(() => (body ? shownContent(body.content) : undefined), [body]);
  const rendered = useMemo(() => {
    if (!body || !shown || body.contentType !== 'html') return null;
    const fold = { open: foldOpen(message.id), forward: isForwardSubject(message.subject) };
    const plain = renderMailHtml(shown.text, { showImages, inline: inline.urls, fold });
    const scheme = schemeFor ? schemeFor(plain.layout) : 'light';
    if (scheme === 'light') return plain;
    return renderMailHtml(shown.text, { showImages, inline: inline.urls, fold, scheme, dark: darkColours() });
  }, [body, shown, showImages, inline.urls, schemeFor, message.id, message.subject]);

  useEffect(() => {
    if (rendered) onRendered?.(rendered.blocked, rendered.layout);
    else onRendered?.(0, 'simple');
  }, [rendered, onRendered]);

  if (body === undefined) return <p className="reader-state">{t('Wird geladen …')}</p>;
  if (body === null) {
    return (
      <div className="reader-state">
        <p>
          {online
            ? t('Inhalt konnte nicht geladen werden.')
            : t('Offline – der Inhalt wird beim nächsten Abgleich geladen.')}
        </p>
        <p className="reader-preview">{message.preview}</p>
      </div>
    );
  }
  const notice =
    body.damaged === true || shown?.cut === true ? (
      <SourceNotice services={services} message={message} damaged={body.damaged === true} cut={shown?.cut === true} />
    ) : null;
  if (rendered) {
    if (inline.pending) return <p className="reader-state">{t('Wird geladen …')}</p>;
    const scheme = schemeFor ? schemeFor(rendered.layout) : 'light';
    return (
      <>
        {notice}
        <MailBodyFrame
          html={rendered.html}
          title={t('Nachrichteninhalt')}
          className={`mail-frame scheme-${scheme} layout-${rendered.layout}`}
          zoom={zoom}
          {...(onZoom ? { onZoom } : {})}
          {...(onMenu ? { onMenu } : {})}
          onQuoteToggle={(open) => rememberFold(message.id, open)}
          {...(scheme === 'dark' ? { darkBg: darkColours().bg } : {})}
        />
      </>
    );
  }
  return (
    <>
      {notice}
      <PlainMailText
        messageId={message.id}
        text={shown?.text ?? body.content}
        forward={isForwardSubject(message.subject)}
        zoom={zoom}
        {...(onMenu ? { onMenu } : {})}
      />
    </>
  );
}
