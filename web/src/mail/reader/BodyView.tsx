/**
 * The body of a message: plain text with folded quotes, or HTML through the
 * sanitising renderer in the sandboxed body frame (cid: images, the dark
 * scheme with its contrast fix, zoom, remembered quote folds), and the
 * loading and offline states; both kinds offer the body's context menu.
 * Its own component so the conversation entries draw bodies the same way as
 * the pane.
 */
import { useEffect, useMemo } from 'react';
import { t } from '../../core/i18n.ts';
import type { Services } from '../../services/contracts.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';
import { MailBodyFrame } from './MailBodyFrame.tsx';
import { PlainMailText } from './PlainMailText.tsx';
import { foldOpen, rememberFold } from '../../mailtext/foldMemory.ts';
import { isForwardSubject } from '../../mailtext/quotes.ts';
import { mailScheme, renderMailHtml } from './renderMail.ts';
import { useInlineImages } from './useInlineImages.ts';
import { darkColours } from './readerHooks.ts';

export type BodyState = MailBody | null | undefined;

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
  const rendered = useMemo(() => {
    if (!body || body.contentType !== 'html') return null;
    const fold = { open: foldOpen(message.id), forward: isForwardSubject(message.subject) };
    const plain = renderMailHtml(body.content, { showImages, inline: inline.urls, fold });
    const scheme = schemeFor ? schemeFor(plain.layout) : 'light';
    if (scheme === 'light') return plain;
    return renderMailHtml(body.content, { showImages, inline: inline.urls, fold, scheme, dark: darkColours() });
  }, [body, showImages, inline.urls, schemeFor, message.id, message.subject]);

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
  if (rendered) {
    if (inline.pending) return <p className="reader-state">{t('Wird geladen …')}</p>;
    const scheme = schemeFor ? schemeFor(rendered.layout) : 'light';
    return (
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
    );
  }
  return (
    <PlainMailText
      messageId={message.id}
      text={body.content}
      forward={isForwardSubject(message.subject)}
      zoom={zoom}
      {...(onMenu ? { onMenu } : {})}
    />
  );
}
