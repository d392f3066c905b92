/**
 * The embed block of the booking settings ("Auf Ihrer Website einbinden"):
 * the owner picks a type (or all), the text of the button and link, a
 * transparent background and a floating button, and copies one of the
 * three snippets `embedSnippet` writes, or the plain page link. Inside the
 * page's own origin a frame shows the embedded page, grown by the page's
 * height messages; elsewhere a link opens the preview in the browser. The
 * choices are for the snippet only and are not stored.
 */
import { useEffect, useRef, useState } from 'react';
import { t } from '../../core/i18n.ts';
import { Block, CheckRow, Note, SelectRow } from '../../ui/controls.tsx';
import { copyText } from '../../ui/contextMenu.tsx';
import { openExternal } from '../../ui/links.ts';
import { bookingPathUrl, liveTypeSlugs } from '../model/links.ts';
import { embedSnippet } from '../page/embedding.ts';
import { bookingPublicOrigin } from '../store.ts';
import { useBookingState } from '../useBookingState.ts';

const SNIPPETS = [
  ['inline', 'In die Seite eingebettet'],
  ['button', 'Knopf, der die Buchung in einem Fenster öffnet'],
  ['link', 'Link, der die Buchung in einem Fenster öffnet'],
] as const;

/** Heights the frame follows; anything larger is a page gone wrong. */
const MAX_FRAME_HEIGHT = 5000;

function EmbedFrame({ src }: { src: string }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(640);
  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (event.source !== frame.current?.contentWindow || event.origin !== window.location.origin) return;
      const data = event.data as { type?: unknown; hoehe?: unknown } | null;
      if (data?.type !== 'qvl-buchung:hoehe' || typeof data.hoehe !== 'number') return;
      if (data.hoehe > 0 && data.hoehe < MAX_FRAME_HEIGHT) setHeight(Math.ceil(data.hoehe));
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, []);
  return <iframe ref={frame} className="booking-embed-frame" title={t('Vorschau der eingebetteten Buchungsseite')} src={src} style={{ height }} />;
}

export function EmbedBlock() {
  const { settings } = useBookingState();
  const [type, setType] = useState('');
  const [label, setLabel] = useState('');
  const [transparent, setTransparent] = useState(false);
  const [floating, setFloating] = useState(false);
  const live = settings.types.filter((candidate) => !candidate.draft);
  const slugs = liveTypeSlugs(live);
  const slug = live.some((candidate) => slugs.get(candidate.id) === type) ? type : '';

  if (!settings.enabled || !settings.id) {
    return (
      <Block title={t('Auf Ihrer Website einbinden')}>
        <Note>{t('Die Schnipsel für Ihre Website erscheinen, sobald die Buchungsseite eingeschaltet ist.')}</Note>
      </Block>
    );
  }
  const origin = bookingPublicOrigin();
  const snippets = embedSnippet(origin, settings.id, { ...(slug ? { type: slug } : {}), transparent, floating, label: label.trim() || t('Termin buchen') });
  const pageLink = bookingPathUrl(origin, settings.id, slug ? { type: slug } : {});
  const preview = `${pageLink}?einbettung=1${transparent ? '&hintergrund=transparent' : ''}`;
  const sameOrigin = origin === globalThis.location?.origin;
  return (
    <Block title={t('Auf Ihrer Website einbinden')}>
      <SelectRow
        label={t('Terminart')}
        value={slug}
        options={[['', t('Alle Terminarten')] as const, ...live.map((candidate) => [slugs.get(candidate.id) ?? candidate.id, candidate.name || t('Terminart')] as const)]}
        onChange={setType}
      />
      <label className="settings-row">
        <span>{t('Text auf Knopf und Link')}</span>
        <input type="text" maxLength={60} placeholder={t('Termin buchen')} value={label} onChange={(e) => setLabel(e.target.value)} />
      </label>
      <CheckRow label={t('Durchsichtiger Hintergrund')} checked={transparent} onChange={setTransparent} />
      <CheckRow label={t('Schwebender Knopf (unten rechts auf jeder Seite)')} checked={floating} onChange={setFloating} />
      {SNIPPETS.map(([kind, title]) => (
        <div key={kind} className="settings-row settings-column booking-snippet">
          <label>
            <span>{t(title)}</span>
            <textarea readOnly rows={3} value={snippets[kind]} onFocus={(e) => e.target.select()} />
          </label>
          <button type="button" aria-label={t('{what} kopieren', { what: t(title) })} onClick={() => void copyText(snippets[kind])}>
            {t('Kopieren')}
          </button>
        </div>
      ))}
      <div className="settings-row">
        <span>{t('Nur der Link')}</span> <code className="booking-link">{pageLink}</code>{' '}
        <button type="button" aria-label={t('Link der Buchungsseite kopieren')} onClick={() => void copyText(pageLink)}>
          {t('Kopieren')}
        </button>
      </div>
      <Note>
        {t('Nach einer Buchung meldet die eingebettete Seite Ihrer Website das Ereignis „qvl-buchung:gebucht“ – etwa für eine eigene Danke-Meldung oder Ihre Statistik.')}
      </Note>
      {sameOrigin ? (
        <EmbedFrame src={preview} />
      ) : (
        <button type="button" className="link-button" onClick={() => void openExternal(preview)}>
          {t('Vorschau im Browser öffnen')}
        </button>
      )}
    </Block>
  );
}
