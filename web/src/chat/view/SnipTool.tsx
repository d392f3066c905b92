/**
 * The screenshot tool, an overlay that ends with a PNG file or null: on the
 * desktop the system's own cut-out (native `snip_system`), in a browser
 * with screen capture a captured frame to cut from, elsewhere a chosen
 * picture; then frames, arrows and pen strokes drawn on it. Refusals and
 * cancellations end quietly with null; only a missing permission, a time-out
 * and an unreadable picture say something.
 */
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { t } from '../../core/i18n.ts';
import { invoke, isDesktop } from '../../shell/transport.ts';
import {
  arrowHead, captureOs, dragRegion, lineWidth, pickScale, runSystemSnip, SNIP_COLOURS, snipFileName, snipStart,
  TEXT_PICTURE_UNREADABLE, TEXT_SNIP_UNAVAILABLE, type CaptureOs,
} from './snipLogic.ts';
import './snip.css';

export interface SnipToolProps {
  onDone(file: File | null): void;
  onError(text: string): void;
}

type Stage = 'system' | 'choose' | 'capturing' | 'frame' | 'pick' | 'edit';
type Tool = 'frame' | 'arrow' | 'pen';
interface Stroke {
  tool: Tool;
  colour: string;
  points: { x: number; y: number }[];
}

const os = (): CaptureOs => captureOs(navigator.userAgent, navigator.platform, navigator.maxTouchPoints ?? 0);
const hasCapture = () => typeof navigator.mediaDevices?.getDisplayMedia === 'function';
/** Phones and tablets choose a picture; they cannot cut out the screen. */
export const isMobileDevice = () => ['ios', 'android'].includes(os());

function loadImage(blob: Blob): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(blob);
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(t(TEXT_PICTURE_UNREADABLE)));
    image.src = url;
  });
}

function toCanvas(source: CanvasImageSource, width: number, height: number, region?: { x: number; y: number; w: number; h: number }): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = region ? region.w : width;
  canvas.height = region ? region.h : height;
  const ctx = canvas.getContext('2d');
  if (region) ctx?.drawImage(source, region.x, region.y, region.w, region.h, 0, 0, region.w, region.h);
  else ctx?.drawImage(source, 0, 0, width, height);
  return canvas;
}

function draw(ctx: CanvasRenderingContext2D, base: HTMLCanvasElement, strokes: readonly Stroke[]): void {
  ctx.drawImage(base, 0, 0);
  const width = lineWidth(base.width);
  for (const stroke of strokes) {
    const first = stroke.points[0]!;
    const last = stroke.points[stroke.points.length - 1]!;
    ctx.strokeStyle = stroke.colour;
    ctx.fillStyle = stroke.colour;
    ctx.lineWidth = width;
    ctx.lineCap = 'round';
    ctx.beginPath();
    if (stroke.tool === 'frame') ctx.strokeRect(first.x, first.y, last.x - first.x, last.y - first.y);
    else if (stroke.tool === 'pen') {
      ctx.moveTo(first.x, first.y);
      for (const point of stroke.points.slice(1)) ctx.lineTo(point.x, point.y);
      ctx.stroke();
    } else {
      ctx.moveTo(first.x, first.y);
      ctx.lineTo(last.x, last.y);
      ctx.stroke();
      const [a, b] = arrowHead(first, last, width);
      ctx.beginPath();
      ctx.moveTo(last.x, last.y);
      ctx.lineTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
      ctx.closePath();
      ctx.fill();
    }
  }
}

function pointIn(event: ReactPointerEvent<HTMLCanvasElement>): { x: number; y: number } {
  const canvas = event.currentTarget;
  const box = canvas.getBoundingClientRect();
  return { x: ((event.clientX - box.left) / box.width) * canvas.width, y: ((event.clientY - box.top) / box.height) * canvas.height };
}

export function SnipTool({ onDone, onError }: SnipToolProps) {
  const [stage, setStage] = useState<Stage>(() => snipStart({ desktop: isDesktop(), os: os(), displayMedia: hasCapture() }));
  const [note, setNote] = useState('');
  const [base, setBase] = useState<HTMLCanvasElement | null>(null);
  const [strokes, setStrokes] = useState<Stroke[]>([]);
  const [tool, setTool] = useState<Tool>('frame');
  const [colour, setColour] = useState<string>(SNIP_COLOURS[0]);
  const [box, setBox] = useState<{ a: { x: number; y: number }; b: { x: number; y: number } } | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const drawing = useRef<Stroke | null>(null);
  const running = useRef(false);
  const finished = useRef(false);

  const finish = (file: File | null) => {
    if (finished.current) return;
    finished.current = true;
    if (running.current) void invoke('snip_cancel').catch(() => undefined);
    onDone(file);
  };
  const fail = (text: string) => {
    onError(t(text));
    finish(null);
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') finish(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const openPicture = async (blob: Blob, scale: boolean) => {
    try {
      const image = await loadImage(blob);
      const size = scale ? pickScale(image.naturalWidth, image.naturalHeight) : { width: image.naturalWidth, height: image.naturalHeight };
      setBase(toCanvas(image, size.width, size.height));
      setStrokes([]);
      setStage('edit');
    } catch {
      fail(TEXT_PICTURE_UNREADABLE);
    }
  };

  useEffect(() => {
    if (stage !== 'system') return;
    running.current = true;
    void runSystemSnip(
      () => invoke<ArrayBuffer>('snip_system', { mode: 'area' }),
      (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    ).then((outcome) => {
      running.current = false;
      if (finished.current) return;
      if (outcome.kind === 'image') void openPicture(new Blob([outcome.bytes as BlobPart], { type: outcome.type }), false);
      else if (outcome.kind === 'cancelled') {
        if (outcome.text) onError(t(outcome.text));
        finish(null);
      } else if (hasCapture()) {
        setNote(t(TEXT_SNIP_UNAVAILABLE));
        setStage('choose');
      } else setStage('pick');
    });
  }, [stage]); // eslint-disable-line react-hooks/exhaustive-deps

  const capture = async (mode: 'area' | 'window' | 'screen') => {
    setStage('capturing');
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getDisplayMedia({
        audio: false,
        video: { displaySurface: mode === 'window' ? 'window' : 'monitor' },
        preferCurrentTab: false,
        selfBrowserSurface: 'exclude',
        surfaceSwitching: 'exclude',
        monitorTypeSurfaces: 'include',
      } as DisplayMediaStreamOptions);
    } catch {
      finish(null);
      return;
    }
    const video = document.createElement('video');
    video.srcObject = stream;
    video.muted = true;
    await video.play().catch(() => undefined);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const frame = toCanvas(video, video.videoWidth, video.videoHeight);
    for (const track of stream.getTracks()) track.stop();
    setBase(frame);
    setStrokes([]);
    setStage(mode === 'area' ? 'frame' : 'edit');
  };

  useEffect(() => {
    const el = canvas.current;
    if (!el || !base) return;
    el.width = base.width;
    el.height = base.height;
    const ctx = el.getContext('2d');
    if (!ctx) return;
    if (stage === 'edit') draw(ctx, base, drawing.current ? [...strokes, drawing.current] : strokes);
    else if (stage === 'frame') {
      ctx.drawImage(base, 0, 0);
      if (box) {
        ctx.strokeStyle = SNIP_COLOURS[0];
        ctx.lineWidth = 2;
        ctx.strokeRect(box.a.x, box.a.y, box.b.x - box.a.x, box.b.y - box.a.y);
      }
    }
  });

  const insert = () => {
    const el = canvas.current;
    if (!el) return finish(null);
    el.toBlob((blob) => finish(blob ? new File([blob], snipFileName(new Date()), { type: 'image/png' }) : null), 'image/png');
  };

  const mobile = isMobileDevice();
  const system = os();
  const tip = system === 'mac' ? t('Tipp: ⌃⇧⌘4 und dann ⌘V geht auch.') : system === 'windows' ? t('Tipp: Windows+Umschalt+S und dann Strg+V geht auch.') : '';
  return (
    <div className="snip-overlay" role="dialog" aria-modal="true" aria-label={t('Bildschirmausschnitt')}>
      <div className="snip-panel">
        {stage === 'system' || stage === 'capturing' ? <p role="status">{t('Ausschnitt wird übernommen …')}</p> : null}
        {stage === 'choose' ? (
          <>
            <h3>{t('Was möchten Sie ausschneiden?')}</h3>
            {note ? <p className="chat-muted">{note}</p> : null}
            <div className="snip-buttons">
              <button type="button" onClick={() => void capture('area')}>{t('Bereich')}</button>
              <button type="button" onClick={() => void capture('window')}>{t('Fenster')}</button>
              <button type="button" onClick={() => void capture('screen')}>{t('Bildschirm')}</button>
            </div>
            <p className="chat-muted">{t('Danach fragt der Browser, was er zeigen darf – dort das Fenster bzw. den Bildschirm wählen.')}</p>
            {tip ? <p className="chat-muted">{tip}</p> : null}
          </>
        ) : null}
        {stage === 'pick' ? (
          <>
            <h3>{t('Bild einfügen')}</h3>
            <p className="chat-muted">
              {mobile
                ? t('Auf Handy und Tablet kann die App keinen Bildschirmausschnitt aufnehmen. Machen Sie ein Bildschirmfoto mit den Tasten Ihres Geräts und wählen Sie es hier aus – oder nehmen Sie ein Foto auf.')
                : t('Dieser Browser kann keinen Bildschirmausschnitt aufnehmen. Wählen Sie ein Bild aus.')}
            </p>
            {!mobile && tip ? <p className="chat-muted">{tip}</p> : null}
            <label className="snip-pick">
              {t('Bild wählen')}
              <input type="file" accept="image/*" onChange={(event) => event.target.files?.[0] && void openPicture(event.target.files[0], true)} />
            </label>
            {mobile ? (
              <label className="snip-pick">
                {t('Foto aufnehmen')}
                <input type="file" accept="image/*" capture="environment" onChange={(event) => event.target.files?.[0] && void openPicture(event.target.files[0], true)} />
              </label>
            ) : null}
          </>
        ) : null}
        {stage === 'frame' ? (
          <>
            <h3>{t('Ausschnitt wählen')}</h3>
            <p className="chat-muted">{t('Bereich mit der Maus aufziehen · Esc bricht ab')}</p>
          </>
        ) : null}
        {stage === 'edit' ? (
          <>
            <h3>{t('Ausschnitt markieren')}</h3>
            <div className="snip-buttons" role="toolbar" aria-label={t('Werkzeuge')}>
              {(
                [
                  ['frame', t('Rahmen')],
                  ['arrow', t('Pfeil')],
                  ['pen', t('Stift')],
                ] as const
              ).map(([id, label]) => (
                <button key={id} type="button" aria-pressed={tool === id} onClick={() => setTool(id)}>
                  {label}
                </button>
              ))}
              {SNIP_COLOURS.map((entry) => (
                <button key={entry} type="button" className="snip-colour" aria-label={t('Farbe {colour}', { colour: entry })} aria-pressed={colour === entry} style={{ background: entry }} onClick={() => setColour(entry)} />
              ))}
              <button type="button" disabled={strokes.length === 0} onClick={() => setStrokes((list) => list.slice(0, -1))}>
                {t('Rückgängig')}
              </button>
            </div>
          </>
        ) : null}
        {stage === 'edit' || stage === 'frame' ? (
          <canvas
            ref={canvas}
            className="snip-canvas"
            aria-label={t('Ausschnitt')}
            onPointerDown={(event) => {
              event.currentTarget.setPointerCapture?.(event.pointerId);
              const point = pointIn(event);
              if (stage === 'frame') setBox({ a: point, b: point });
              else drawing.current = { tool, colour, points: [point] };
            }}
            onPointerMove={(event) => {
              if (stage === 'frame') {
                if (box) setBox({ ...box, b: pointIn(event) });
              } else if (drawing.current) {
                drawing.current.points.push(pointIn(event));
                setStrokes((list) => [...list]);
              }
            }}
            onPointerUp={(event) => {
              if (stage === 'frame' && box && base) {
                const region = dragRegion(box.a, pointIn(event));
                setBox(null);
                if (region) {
                  setBase(toCanvas(base, base.width, base.height, region));
                  setStage('edit');
                }
                return;
              }
              const stroke = drawing.current;
              drawing.current = null;
              if (stroke && stroke.points.length > 1) setStrokes((list) => [...list, stroke]);
              else setStrokes((list) => [...list]);
            }}
          />
        ) : null}
        <div className="snip-buttons">
          {stage === 'frame' ? (
            <button type="button" onClick={() => setStage('edit')}>
              {t('Ganzes Bild')}
            </button>
          ) : null}
          {stage === 'edit' ? (
            <button type="button" className="primary" onClick={insert}>
              {t('Einfügen')}
            </button>
          ) : null}
          <button type="button" onClick={() => finish(null)}>
            {t('Abbrechen')}
          </button>
        </div>
      </div>
    </div>
  );
}
