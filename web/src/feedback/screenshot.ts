/**
 * A picture of the current view for a feedback post, drawn by the program
 * itself on a canvas from the page's layout boxes — no foreign capture
 * library, so nothing leaves that the rules below do not allow: mail bodies
 * (frames) become grey boxes, password fields are always bars, and with
 * `mask` every text and field value is a translucent bar. Images are drawn
 * only when same-origin, data or blob (a canvas tainted by others could not
 * be encoded anyway).
 */
const SKIP = new Set(['SCRIPT', 'STYLE', 'HEAD', 'NOSCRIPT', 'TEMPLATE', 'LINK', 'META', 'TITLE', 'OPTION']);
const JPEG_LIMIT = 1_300_000;
const BAR = 'rgba(120, 120, 120, 0.45)';

export interface CaptureOptions {
  mask: boolean;
  /** Elements left out with all they contain (the feedback dialog's own overlay). */
  exclude?: readonly Element[];
  maxWidth?: number;
}

function transparent(color: string): boolean {
  return color === '' || color === 'transparent' || /rgba\([^)]*,\s*0\)$/.test(color);
}

function encode(canvas: HTMLCanvasElement): string {
  const first = canvas.toDataURL('image/jpeg', 0.82);
  return first.length > JPEG_LIMIT ? canvas.toDataURL('image/jpeg', 0.6) : first;
}

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  if (typeof ctx.roundRect === 'function') ctx.roundRect(x, y, w, h, Math.min(r, w / 2, h / 2));
  else ctx.rect(x, y, w, h);
}

function sameOriginImage(src: string): boolean {
  if (src.startsWith('data:') || src.startsWith('blob:')) return true;
  try {
    return new URL(src, location.href).origin === location.origin;
  } catch {
    return false;
  }
}

/** The clip rectangle of an element: the window, narrowed by each scrolling ancestor. */
function clipOf(el: Element): DOMRect {
  let clip = new DOMRect(0, 0, innerWidth, innerHeight);
  if (getComputedStyle(el).position === 'fixed') return clip;
  for (let p = el.parentElement; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (/(auto|scroll|hidden)/.test(style.overflow + style.overflowX + style.overflowY)) {
      const r = p.getBoundingClientRect();
      const x = Math.max(clip.x, r.x), y = Math.max(clip.y, r.y);
      clip = new DOMRect(x, y, Math.max(0, Math.min(clip.right, r.right) - x), Math.max(0, Math.min(clip.bottom, r.bottom) - y));
    }
    if (style.position === 'fixed') break;
  }
  return clip;
}

export async function captureScreenshot({ mask, exclude = [], maxWidth = 1600 }: CaptureOptions): Promise<string> {
  const scale = Math.min(1, maxWidth / innerWidth);
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(innerWidth * scale);
  canvas.height = Math.round(innerHeight * scale);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('canvas');
  ctx.scale(scale, scale);
  const pageBg = getComputedStyle(document.body).backgroundColor;
  const rootBg = getComputedStyle(document.documentElement).backgroundColor;
  ctx.fillStyle = !transparent(pageBg) ? pageBg : !transparent(rootBg) ? rootBg : '#ffffff';
  ctx.fillRect(0, 0, innerWidth, innerHeight);
  const texts: { node: Text; clip: DOMRect; style: CSSStyleDeclaration }[] = [];

  const walk = (el: Element): void => {
    if (SKIP.has(el.tagName) || exclude.some((x) => x === el)) return;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden' || (el as HTMLElement).hidden) return;
    const rect = el.getBoundingClientRect();
    const clip = clipOf(el);
    const visible = rect.width > 0 && rect.height > 0 && rect.right > 0 && rect.bottom > 0 && rect.left < innerWidth && rect.top < innerHeight;
    if (visible) {
      ctx.save();
      ctx.beginPath();
      ctx.rect(clip.x, clip.y, clip.width, clip.height);
      ctx.clip();
      const radius = parseFloat(style.borderTopLeftRadius) || 0;
      if (!transparent(style.backgroundColor)) {
        ctx.fillStyle = style.backgroundColor;
        roundRect(ctx, rect.x, rect.y, rect.width, rect.height, radius);
        ctx.fill();
      }
      const bw = parseFloat(style.borderTopWidth) || 0;
      const alike = style.borderTopWidth === style.borderRightWidth && style.borderTopWidth === style.borderBottomWidth && style.borderTopWidth === style.borderLeftWidth
        && style.borderTopColor === style.borderBottomColor && style.borderTopColor === style.borderLeftColor && style.borderTopColor === style.borderRightColor;
      if (bw > 0 && alike && style.borderTopStyle !== 'none' && !transparent(style.borderTopColor)) {
        ctx.strokeStyle = style.borderTopColor;
        ctx.lineWidth = bw;
        roundRect(ctx, rect.x + bw / 2, rect.y + bw / 2, rect.width - bw, rect.height - bw, radius);
        ctx.stroke();
      } else if (bw > 0 || (parseFloat(style.borderBottomWidth) || 0) > 0) {
        for (const [side, x, y, w, h] of [
          ['Top', rect.x, rect.y, rect.width, parseFloat(style.borderTopWidth) || 0],
          ['Bottom', rect.x, rect.bottom - (parseFloat(style.borderBottomWidth) || 0), rect.width, parseFloat(style.borderBottomWidth) || 0],
          ['Left', rect.x, rect.y, parseFloat(style.borderLeftWidth) || 0, rect.height],
          ['Right', rect.right - (parseFloat(style.borderRightWidth) || 0), rect.y, parseFloat(style.borderRightWidth) || 0, rect.height],
        ] as const) {
          const color = style.getPropertyValue(`border-${side.toLowerCase()}-color`);
          if (w > 0 && h > 0 && !transparent(color) && style.getPropertyValue(`border-${side.toLowerCase()}-style`) !== 'none') {
            ctx.fillStyle = color;
            ctx.fillRect(x, y, w, h);
          }
        }
      }
      if (el instanceof HTMLIFrameElement || el.tagName === 'OBJECT' || el.tagName === 'EMBED') {
        ctx.fillStyle = '#d9d9d9';
        ctx.fillRect(rect.x, rect.y, rect.width, rect.height);
        if (rect.width > 160 && rect.height > 40) {
          ctx.fillStyle = '#555';
          ctx.font = '14px sans-serif';
          ctx.textAlign = 'center';
          ctx.fillText('🔒 Inhalt wird nicht übertragen', rect.x + rect.width / 2, rect.y + rect.height / 2);
          ctx.textAlign = 'start';
        }
        ctx.restore();
        return;
      }
      if (el instanceof HTMLImageElement || el instanceof HTMLCanvasElement || el.tagName === 'VIDEO') {
        const drawable = el instanceof HTMLImageElement && el.complete && el.naturalWidth > 0 && !mask && sameOriginImage(el.currentSrc || el.src);
        if (drawable) ctx.drawImage(el, rect.x, rect.y, rect.width, rect.height);
        else {
          ctx.fillStyle = '#d9d9d9';
          ctx.fillRect(rect.x, rect.y, rect.width, rect.height);
        }
      } else if (el instanceof SVGSVGElement) {
        ctx.fillStyle = 'rgba(128, 128, 128, 0.35)';
        roundRect(ctx, rect.x, rect.y, rect.width, rect.height, Math.min(rect.width, rect.height) / 4);
        ctx.fill();
        ctx.restore();
        return;
      } else if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) {
        const value = el instanceof HTMLSelectElement ? el.selectedOptions[0]?.textContent ?? '' : el.value || ('placeholder' in el ? el.placeholder : '');
        const isPassword = el instanceof HTMLInputElement && el.type === 'password';
        const pad = parseFloat(style.paddingLeft) || 4;
        if (value !== '' && !(el instanceof HTMLInputElement && ['checkbox', 'radio', 'button', 'submit', 'hidden'].includes(el.type))) {
          if (mask || isPassword) {
            ctx.fillStyle = BAR;
            const h = Math.min(rect.height - 6, parseFloat(style.fontSize) || 12);
            roundRect(ctx, rect.x + pad, rect.y + (rect.height - h) / 2, Math.min(rect.width - 2 * pad, value.length * (parseFloat(style.fontSize) || 12) * 0.55), h, h / 2);
            ctx.fill();
          } else {
            ctx.fillStyle = el.value ? style.color : 'rgba(128, 128, 128, 0.8)';
            ctx.font = style.font || `${style.fontSize} ${style.fontFamily}`;
            ctx.textBaseline = 'middle';
            ctx.fillText(value, rect.x + pad, rect.y + rect.height / 2, rect.width - 2 * pad);
          }
        }
        ctx.restore();
        return;
      }
      ctx.restore();
    }
    for (const child of el.childNodes) {
      if (child instanceof Text && child.data.trim() !== '') texts.push({ node: child, clip: visible ? clip : clipOf(el), style });
      else if (child instanceof Element) walk(child);
    }
  };
  walk(document.body);

  const range = document.createRange();
  for (const { node, clip, style } of texts) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(clip.x, clip.y, clip.width, clip.height);
    ctx.clip();
    if (mask) {
      range.selectNodeContents(node);
      ctx.fillStyle = BAR;
      for (const line of range.getClientRects()) {
        const h = Math.max(2, line.height * 0.6);
        roundRect(ctx, line.x, line.y + (line.height - h) / 2, line.width, h, h / 2);
        ctx.fill();
      }
    } else {
      ctx.fillStyle = style.color;
      ctx.font = style.font || `${style.fontSize} ${style.fontFamily}`;
      ctx.textBaseline = 'middle';
      const pattern = /\S+/g;
      for (let word = pattern.exec(node.data); word; word = pattern.exec(node.data)) {
        range.setStart(node, word.index);
        range.setEnd(node, word.index + word[0].length);
        const box = range.getClientRects()[0];
        if (box && box.width > 0) ctx.fillText(word[0], box.x, box.y + box.height / 2);
      }
    }
    ctx.restore();
  }
  return encode(canvas);
}

/** An own picture (PNG, JPEG, WebP or GIF) scaled to at most `maxWidth` on white, as JPEG. */
export async function shrinkImage(file: Blob, maxWidth = 1600): Promise<string> {
  if (!/^image\/(png|jpeg|webp|gif)$/.test(file.type)) throw new Error('type');
  const bitmap = await createImageBitmap(file);
  const scale = Math.min(1, maxWidth / bitmap.width);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(bitmap.width * scale));
  canvas.height = Math.max(1, Math.round(bitmap.height * scale));
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('canvas');
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  bitmap.close();
  return encode(canvas);
}
