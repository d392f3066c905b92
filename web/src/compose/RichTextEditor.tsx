/**
 * The composer's HTML editor, written on the web view's editable area and
 * its editing commands: bold, italic, underline, safe links, lists, block
 * quotes, pasted content cleaned before it lands, pictures embedded as data.
 *
 * The content is read and written only through the handle and onChange.
 * The last selection inside the editor is remembered and restored before
 * every command, so toolbar buttons and outside inserts act where the user
 * left the caret. The small DOM steps it needs are editorDom.ts.
 */
import { useEffect, useImperativeHandle, useRef, useState, type KeyboardEvent, type ReactNode, type Ref } from 'react';
import { t } from '../core/i18n.ts';
import { openExternal } from '../ui/links.ts';
import { getPref } from '../core/prefs.ts';
import {
  applyImageSize,
  clampImageSize,
  COLOURS,
  currentFormat,
  CUSTOM_COLOUR_START,
  FONTS,
  isColourValue,
  maxImageWidth,
  needsNormalizing,
  normalizeFormatting,
  removeFormat,
  SIZES_PT,
  type CurrentFormat,
} from './editorFormat.ts';
import { autoLinkBeforeCaret, linkAround, undoAutoLink, unwrapLink, wrapInLink, type AutoLink } from './editorLinks.ts';
import { LinkDialog } from './LinkDialog.tsx';
import { bubbleText, singleLink } from './links.ts';
import { autoLinkHtml, isSafeLinkTarget, sanitizeComposedHtml } from './mailHtml.ts';
import { escapeHtml, textToHtml } from './text.ts';
import { appendDictated } from './dictation/appendDictated.ts';
import { command, naturalSize, shownSize, textBeforeLastCaret } from './editorDom.ts';
import { Icon, type IconName } from '../ui/icons.tsx';
import './richText.css';

export interface RichTextEditorHandle {
  focus(): void;
  getHtml(): string;
  setHtml(html: string): void;
  insertHtml(html: string): void;
  /** Plain text at the caret; dictated text is shaped against the 300 characters before it first. */
  insertText(text: string, options?: { dictated?: boolean }): void;
  /** The text of the caret's line up to the caret (empty without a collapsed caret in the editor). */
  textBeforeCaret(): string;
  /** Replaces that many characters before the caret (within its text node) with HTML. */
  replaceBeforeCaret(count: number, html: string): void;
}

export interface RichTextEditorProps {
  initialHtml: string;
  onChange?: (html: string) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  /** Sees a key before the editor does; true when it took the key (a palette open over the text). */
  interceptKey?: (event: KeyboardEvent<HTMLDivElement>) => boolean;
  ariaLabel: string;
  autoFocus?: boolean;
  spellCheck?: boolean;
  lang?: string;
  handle?: Ref<RichTextEditorHandle>;
  /** The stationery: how the user's own text looks (font family, size, colour). */
  contentStyle?: { fontFamily?: string; fontSize?: string; color?: string };
  /** Font, size, colour and alignment: behind the "Aa" button, in the toolbar, or not offered. */
  formatTools?: 'menu' | 'bar';
  /** Further tools of the host at the end of the toolbar (the signature editor's picture and placeholders). */
  extraTools?: ReactNode;
  /** How pasted HTML is cleaned before it lands; composed mail's cleaning unless the host needs a stricter one. */
  cleanPastedHtml?: (html: string) => string;
}



/** The bubble hides this long after pointer and focus left link and bubble. */
export const BUBBLE_HIDE_MS = 400;

interface LinkDialogState {
  target?: string;
  text: string;
  link?: HTMLAnchorElement;
  range?: Range;
}

interface SelectedImage {
  img: HTMLImageElement;
  natural: { width: number; height: number };
  /** The size shown while a corner is dragged. */
  dragging?: { width: number; height: number };
}


export function RichTextEditor({
  initialHtml,
  onChange,
  onKeyDown,
  interceptKey,
  ariaLabel,
  autoFocus,
  spellCheck = true,
  lang,
  handle,
  formatTools,
  extraTools,
  cleanPastedHtml = sanitizeComposedHtml,
  contentStyle,
}: RichTextEditorProps) {
  const areaRef = useRef<HTMLDivElement>(null);
  const lastRange = useRef<Range | null>(null);
  /** The content last reported through onChange. */
  const reported = useRef<string | undefined>(undefined);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const [linkDialog, setLinkDialog] = useState<LinkDialogState | null>(null);
  const [bubble, setBubble] = useState<{ link: HTMLAnchorElement; top: number; left: number } | null>(null);
  const bubbleTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const lastAuto = useRef<AutoLink | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const rememberedPt = useRef<number | undefined>(undefined);
  const [format, setFormat] = useState<CurrentFormat>({ align: 'left' });
  const [formatOpen, setFormatOpen] = useState(false);
  const [customColour, setCustomColour] = useState<string | null>(null);
  const [image, setImage] = useState<SelectedImage | null>(null);
  const [widthInput, setWidthInput] = useState<string | null>(null);
  useEffect(() => () => clearTimeout(bubbleTimer.current), []);

  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    area.innerHTML = initialHtml;
    reported.current = area.innerHTML;
    command('styleWithCSS', 'false');
    command('enableObjectResizing', 'false');
    if (autoFocus) area.focus();
    // The start content is set once; later content comes through the handle.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const changed = () => {
    reported.current = areaRef.current?.innerHTML ?? '';
    onChangeRef.current?.(reported.current);
  };

  const remember = () => {
    const selection = document.getSelection();
    const area = areaRef.current;
    if (!selection || selection.rangeCount === 0 || !area) return;
    const range = selection.getRangeAt(0);
    if (area.contains(range.commonAncestorContainer)) lastRange.current = range.cloneRange();
  };

  const restore = () => {
    const area = areaRef.current;
    if (!area) return;
    area.focus();
    const selection = document.getSelection();
    if (!selection) return;
    let range = lastRange.current;
    if (!range || !area.contains(range.commonAncestorContainer)) {
      range = document.createRange();
      range.selectNodeContents(area);
      range.collapse(false);
    }
    selection.removeAllRanges();
    selection.addRange(range);
  };

  const insertHtml = (html: string) => {
    restore();
    const before = areaRef.current?.innerHTML;
    command('insertHTML', html);
    const area = areaRef.current;
    if (area && area.innerHTML === before) {
      // No editing command here (tests, refused): put it in by hand at the caret.
      const selection = document.getSelection();
      const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
      const holder = document.createElement('div');
      holder.innerHTML = html;
      const nodes = [...holder.childNodes];
      if (range && area.contains(range.commonAncestorContainer)) {
        range.deleteContents();
        const fragment = document.createDocumentFragment();
        fragment.append(...nodes);
        range.insertNode(fragment);
      } else area.append(...nodes);
    }
    remember();
    changed();
  };

  useImperativeHandle(
    handle,
    () => ({
      focus: () => areaRef.current?.focus(),
      getHtml: () => areaRef.current?.innerHTML ?? '',
      setHtml: (html: string) => {
        if (areaRef.current) areaRef.current.innerHTML = html;
        changed();
      },
      insertHtml,
      insertText: (text: string, options?: { dictated?: boolean }) => {
        const shaped = options?.dictated ? appendDictated(textBeforeLastCaret(areaRef.current, lastRange.current).slice(-300), text) : text;
        if (shaped !== '') insertHtml(textToHtml(shaped));
      },
      textBeforeCaret: () => {
        const selection = document.getSelection();
        if (!selection || selection.rangeCount === 0 || !selection.isCollapsed) return '';
        const range = selection.getRangeAt(0);
        const node = range.startContainer;
        if (!(node instanceof Text) || !areaRef.current?.contains(node)) return '';
        return node.data.slice(0, range.startOffset);
      },
      replaceBeforeCaret: (count: number, html: string) => {
        const selection = document.getSelection();
        const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
        const node = range?.startContainer;
        if (range && node instanceof Text && areaRef.current?.contains(node)) {
          const span = document.createRange();
          span.setStart(node, Math.max(0, range.startOffset - count));
          span.setEnd(node, range.startOffset);
          selection!.removeAllRanges();
          selection!.addRange(span);
          lastRange.current = span.cloneRange();
        }
        insertHtml(html);
      },
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const openLinkDialog = (link?: HTMLAnchorElement | null) => {
    remember();
    const area = areaRef.current;
    const selection = document.getSelection();
    const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0).cloneRange() : undefined;
    const editing = link ?? (area && range ? linkAround(range.startContainer, area) : null);
    setBubble(null);
    if (editing) {
      setLinkDialog({ target: editing.getAttribute('href') ?? '', text: editing.textContent ?? '', link: editing });
      return;
    }
    const selected = range && area?.contains(range.commonAncestorContainer) ? range.toString() : '';
    const found = singleLink(selected);
    setLinkDialog({ ...(found ? { target: found.target } : {}), text: selected, ...(range ? { range } : {}) });
  };

  const closeLinkDialog = () => {
    setLinkDialog(null);
    restore();
  };

  const submitLink = ({ target, text }: { target: string; text: string }) => {
    const state = linkDialog;
    setLinkDialog(null);
    if (!state || !isSafeLinkTarget(target)) return;
    if (state.link) {
      state.link.setAttribute('href', target);
      if (text !== state.link.textContent) state.link.textContent = text;
      changed();
      return;
    }
    const area = areaRef.current;
    if (state.range && area?.contains(state.range.commonAncestorContainer) && !state.range.collapsed && state.range.toString() === text) {
      wrapInLink(state.range, target);
      changed();
      return;
    }
    if (state.range) lastRange.current = state.range;
    insertHtml(`<a href="${escapeHtml(target)}">${escapeHtml(text)}</a>\u00a0`);
  };

  const removeLink = (link: HTMLAnchorElement | undefined) => {
    setLinkDialog(null);
    setBubble(null);
    if (!link) return;
    unwrapLink(link);
    changed();
  };

  const showBubble = (link: HTMLAnchorElement | null) => {
    clearTimeout(bubbleTimer.current);
    const box = boxRef.current;
    if (!link || !box) return;
    const at = link.getBoundingClientRect();
    const origin = box.getBoundingClientRect();
    setBubble((current) => (current?.link === link ? current : { link, top: at.bottom - origin.top + 4, left: at.left - origin.left }));
  };

  const hideBubbleSoon = () => {
    clearTimeout(bubbleTimer.current);
    bubbleTimer.current = setTimeout(() => setBubble(null), BUBBLE_HIDE_MS);
  };

  const caretMoved = () => {
    remember();
    const area = areaRef.current;
    const selection = document.getSelection();
    if (!area || !selection || selection.rangeCount === 0) return;
    const link = linkAround(selection.getRangeAt(0).startContainer, area);
    if (link) showBubble(link);
    else if (bubble) hideBubbleSoon();
  };

  /** Links the address just typed before a blank or before Enter. */
  const autoLinkTyped = (trigger: 'blank' | 'enter'): boolean => {
    if (getPref('autoLink') !== 'on') return false;
    const selection = document.getSelection();
    if (!selection || selection.rangeCount === 0 || !selection.isCollapsed) return false;
    const range = selection.getRangeAt(0);
    const node = range.startContainer;
    if (!(node instanceof Text) || !areaRef.current?.contains(node)) return false;
    const auto = autoLinkBeforeCaret(node, range.startOffset, trigger);
    if (!auto) return false;
    const caret = document.createRange();
    caret.setStart(auto.caret.node, auto.caret.offset);
    caret.collapse(true);
    selection.removeAllRanges();
    selection.addRange(caret);
    lastAuto.current = auto;
    return true;
  };

  const tools: { label: string; title?: string; icon: IconName; run: () => void }[] = [
    { label: 'Fett', icon: 'bold', run: () => command('bold') },
    { label: 'Kursiv', icon: 'italic', run: () => command('italic') },
    { label: 'Unterstrichen', icon: 'underline', run: () => command('underline') },
    { label: 'Link einfügen', title: 'Link einfügen (Strg+K)', icon: 'link', run: () => openLinkDialog() },
    { label: 'Aufzählung', icon: 'listBullet', run: () => command('insertUnorderedList') },
    { label: 'Nummerierte Liste', icon: 'listNumber', run: () => command('insertOrderedList') },
    { label: 'Zitat', icon: 'quote', run: () => command('formatBlock', 'blockquote') },
  ];

  const refreshFormat = () => {
    const area = areaRef.current;
    const selection = document.getSelection();
    if (!area || !formatTools) return;
    const node = selection && selection.rangeCount > 0 ? selection.getRangeAt(0).startContainer : null;
    setFormat(currentFormat(node && area.contains(node) ? node : area, area));
  };

  /** Runs a formatting step at the remembered selection and writes the result for mail. */
  const formatStep = (run: (area: HTMLElement, range: Range | null) => void) => {
    const area = areaRef.current;
    if (!area) return;
    restore();
    const selection = document.getSelection();
    run(area, selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null);
    normalizeFormatting(area, rememberedPt.current);
    remember();
    changed();
    refreshFormat();
  };

  const setFont = (id: string) =>
    formatStep((area, range) => {
      const font = FONTS.find((entry) => entry.id === id);
      if (font) command('fontName', font.stack);
      else if (range) removeFormat(area, range, 'font-family');
    });

  const setSize = (value: string) =>
    formatStep((area, range) => {
      const pt = Number(value);
      if ((SIZES_PT as readonly number[]).includes(pt)) {
        rememberedPt.current = pt;
        command('fontSize', '7');
      } else if (range) removeFormat(area, range, 'font-size');
    });

  const setColour = (value: string) =>
    formatStep((area, range) => {
      if (isColourValue(value)) command('foreColor', value);
      else if (range) removeFormat(area, range, 'color');
    });

  const setAlign = (align: 'left' | 'center' | 'right') =>
    formatStep(() => command(align === 'center' ? 'justifyCenter' : align === 'right' ? 'justifyRight' : 'justifyLeft'));

  const imageMax = () => {
    const area = areaRef.current;
    if (!area) return 600;
    const style = getComputedStyle(area);
    return maxImageWidth(area.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0));
  };

  const resizeImage = (selected: SelectedImage, width: number, height?: number) => {
    const size = clampImageSize(width, selected.natural, imageMax(), height);
    applyImageSize(selected.img, size.width, size.height, selected.natural);
    setImage({ img: selected.img, natural: selected.natural });
    changed();
  };

  const removeImage = (selected: SelectedImage) => {
    selected.img.remove();
    setImage(null);
    changed();
  };

  const startDrag = (corner: 'nw' | 'ne' | 'sw' | 'se', event: React.PointerEvent) => {
    if (!image) return;
    event.preventDefault();
    const selected = image;
    const start = { x: event.clientX, y: event.clientY, ...shownSize(selected.img) };
    const sx = corner.endsWith('w') ? -1 : 1;
    const sy = corner.startsWith('n') ? -1 : 1;
    let last = { width: start.width, height: start.height, free: false };
    const move = (e: PointerEvent) => {
      const width = start.width + sx * (e.clientX - start.x);
      const free = e.shiftKey;
      const size = clampImageSize(width, selected.natural, imageMax(), free ? start.height + sy * (e.clientY - start.y) : undefined);
      last = { ...size, free };
      setImage({ ...selected, dragging: size });
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      resizeImage(selected, last.width, last.free ? last.height : undefined);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const imageKey = (event: KeyboardEvent<HTMLDivElement>): boolean => {
    if (!image) return false;
    const step = event.shiftKey ? 1 : 10;
    const current = shownSize(image.img).width;
    if (['+', '=', 'ArrowRight', 'ArrowUp'].includes(event.key)) resizeImage(image, current + step);
    else if (['-', 'ArrowLeft', 'ArrowDown'].includes(event.key)) resizeImage(image, current - step);
    else if (event.key === 'Delete' || event.key === 'Backspace') removeImage(image);
    else if (event.key === 'Escape') setImage(null);
    else {
      setImage(null);
      return false;
    }
    event.preventDefault();
    return true;
  };

  const frame = (() => {
    const box = boxRef.current;
    if (!image || !box || !image.img.isConnected) return null;
    const at = image.img.getBoundingClientRect();
    const origin = box.getBoundingClientRect();
    return { top: at.top - origin.top, left: at.left - origin.left, width: at.width, height: at.height };
  })();

  const formatControls = formatTools && (
    <div className="rte-format" role="group" aria-label={t('Schrift und Absatz')}>
      <select aria-label={t('Schriftart')} value={format.font ?? ''} onChange={(event) => setFont(event.target.value)}>
        <option value="">{t('Standardschrift')}</option>
        {FONTS.map((font) => (
          <option key={font.id} value={font.id} title={font.hint ? t(font.hint) : undefined} style={{ fontFamily: font.stack }}>
            {font.label}
          </option>
        ))}
      </select>
      <select aria-label={t('Größe')} title={t('Schriftgröße (pt)')} value={format.sizePt ?? ''} onChange={(event) => setSize(event.target.value)}>
        <option value="">{t('Größe')}</option>
        {SIZES_PT.map((pt) => (
          <option key={pt} value={pt}>
            {pt}
          </option>
        ))}
      </select>
      <select
        aria-label={t('Textfarbe')}
        value={format.colour && COLOURS.some((c) => c.value === format.colour) ? format.colour : ''}
        onChange={(event) => {
          if (event.target.value === 'custom') setCustomColour(format.colour ?? CUSTOM_COLOUR_START);
          else setColour(event.target.value);
        }}
      >
        <option value="">{t('Automatisch')}</option>
        {COLOURS.map((colour) => (
          <option key={colour.value} value={colour.value} style={{ color: colour.value }}>
            {t(colour.label)}
          </option>
        ))}
        <option value="custom">{t('Eigene Farbe …')}</option>
      </select>
      {customColour !== null && (
        <input
          type="color"
          aria-label={t('Eigene Farbe …')}
          value={customColour}
          onChange={(event) => {
            setCustomColour(null);
            setColour(event.target.value);
          }}
        />
      )}
      {(
        [
          ['left', 'Linksbündig', 'alignLeft'],
          ['center', 'Zentriert', 'alignCenter'],
          ['right', 'Rechtsbündig', 'alignRight'],
        ] as const
      ).map(([align, label, icon]) => (
        <button
          key={align}
          type="button"
          className="rte-tool"
          aria-label={t(label)}
          title={t(label)}
          aria-pressed={format.align === align}
          onMouseDown={(event) => {
            event.preventDefault();
            setAlign(align);
          }}
        >
          <Icon name={icon} size={16} />
        </button>
      ))}
    </div>
  );

  return (
    <div
      className="rte"
      ref={boxRef}
      onKeyDown={(event) => {
        if (event.key === 'Escape' && (formatOpen || customColour !== null)) {
          event.stopPropagation();
          setFormatOpen(false);
          setCustomColour(null);
        }
      }}
    >
      <div className="rte-toolbar" role="toolbar" aria-label={t('Format')}>
        {tools.map((tool) => (
          <button
            key={tool.label}
            type="button"
            className="rte-tool"
            aria-label={t(tool.label)}
            title={t(tool.title ?? tool.label)}
            onMouseDown={(event) => {
              event.preventDefault();
              restore();
              tool.run();
              remember();
              changed();
            }}
          >
            <Icon name={tool.icon} size={16} />
          </button>
        ))}
        {formatTools === 'bar' && formatControls}
        {extraTools}
        {formatTools === 'menu' && (
          <button
            type="button"
            className="rte-tool"
            aria-label={t('Schrift und Absatz')}
            title={t('Schriftart, Größe, Farbe und Ausrichtung')}
            aria-expanded={formatOpen}
            onMouseDown={(event) => {
              event.preventDefault();
              refreshFormat();
              setFormatOpen((open) => !open);
            }}
          >
            Aa
          </button>
        )}
      </div>
      {formatTools === 'menu' && formatOpen && <div className="rte-popup">{formatControls}</div>}
      <div
        ref={areaRef}
        className="rte-area"
        {...(contentStyle ? { style: contentStyle } : {})}
        contentEditable
        suppressContentEditableWarning
        role="textbox"
        aria-multiline="true"
        aria-label={ariaLabel}
        spellCheck={spellCheck}
        lang={lang}
        onInput={(event) => {
          const native = event.nativeEvent as InputEvent;
          if (native.inputType === 'insertText' && native.data !== null && /^\s$/.test(native.data)) autoLinkTyped('blank');
          if (areaRef.current && needsNormalizing(areaRef.current)) normalizeFormatting(areaRef.current, rememberedPt.current);
          remember();
          changed();
        }}
        onKeyUp={() => {
          caretMoved();
          refreshFormat();
        }}
        onMouseUp={() => {
          caretMoved();
          refreshFormat();
        }}
        onBlur={() => {
          remember();
          // Text an input method commits as the field loses focus (a click
          // on "OK", say) comes without an input event on some web views:
          // whatever the field holds now is reported before the click acts.
          if (areaRef.current && areaRef.current.innerHTML !== reported.current) changed();
          if (bubble) hideBubbleSoon();
        }}
        onMouseOver={(event) => {
          const area = areaRef.current;
          const link = area ? linkAround(event.target as Node, area) : null;
          if (link) showBubble(link);
        }}
        onMouseOut={(event) => {
          const area = areaRef.current;
          if (area && linkAround(event.target as Node, area)) hideBubbleSoon();
        }}
        onClick={(event) => {
          if (event.target instanceof HTMLImageElement) {
            setImage({ img: event.target, natural: naturalSize(event.target) });
            setWidthInput(null);
            return;
          }
          if (image) setImage(null);
          const area = areaRef.current;
          const link = area ? linkAround(event.target as Node, area) : null;
          if (link && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            const href = link.getAttribute('href') ?? '';
            if (isSafeLinkTarget(href)) void openExternal(href);
          }
        }}
        onKeyDown={(event) => {
          if (interceptKey?.(event)) {
            event.preventDefault();
            return;
          }
          if (imageKey(event)) {
            return;
          }
          const auto = lastAuto.current;
          lastAuto.current = null;
          if (auto && (event.key === 'Backspace' || ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'z'))) {
            if (undoAutoLink(auto)) {
              event.preventDefault();
              remember();
              changed();
              return;
            }
          }
          if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
            event.preventDefault();
            openLinkDialog();
            return;
          }
          if (event.key === 'Enter' && !event.shiftKey && !event.ctrlKey && !event.metaKey && autoLinkTyped('enter')) {
            remember();
            changed();
            // The line break goes in after the new link (the web view's own Enter follows).
            lastAuto.current = null;
          }
          if (event.key === 'Escape' && bubble) setBubble(null);
          onKeyDown?.(event);
        }}
        onPaste={(event) => {
          const html = event.clipboardData.getData('text/html');
          const text = event.clipboardData.getData('text/plain');
          event.preventDefault();
          remember();
          const area = areaRef.current;
          const selection = document.getSelection();
          const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
          const inLink = area && range ? linkAround(range.startContainer, area) !== null : false;
          const pastedLink = singleLink(text);
          if (pastedLink && range && !inLink) {
            if (!range.collapsed) {
              wrapInLink(range, pastedLink.target);
              changed();
              return;
            }
            if (getPref('autoLink') === 'on') {
              insertHtml(`<a href="${escapeHtml(pastedLink.target)}">${escapeHtml(pastedLink.text)}</a>`);
              return;
            }
          }
          if (html) insertHtml(cleanPastedHtml(html));
          else if (text) {
            const asHtml = textToHtml(text);
            insertHtml(getPref('autoLink') === 'on' ? autoLinkHtml(asHtml) : asHtml);
          }
        }}
      />
      {bubble && bubble.link.isConnected && (
        <div
          className="rte-bubble"
          role="group"
          aria-label={t('Link')}
          style={{ top: bubble.top, left: bubble.left }}
          onMouseEnter={() => clearTimeout(bubbleTimer.current)}
          onMouseLeave={hideBubbleSoon}
          onFocus={() => clearTimeout(bubbleTimer.current)}
          onBlur={hideBubbleSoon}
        >
          <span className="rte-bubble-target">{bubbleText(bubble.link.getAttribute('href') ?? '')}</span>
          <button
            type="button"
            title={t('In neuem Tab öffnen')}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => {
              const href = bubble.link.getAttribute('href') ?? '';
              if (isSafeLinkTarget(href)) void openExternal(href);
            }}
          >
            {t('Öffnen')}
          </button>
          <button type="button" title={t('Link bearbeiten (Strg+K)')} onMouseDown={(event) => event.preventDefault()} onClick={() => openLinkDialog(bubble.link)}>
            {t('Bearbeiten')}
          </button>
          <button type="button" onMouseDown={(event) => event.preventDefault()} onClick={() => removeLink(bubble.link)}>
            {t('Link entfernen')}
          </button>
        </div>
      )}
      {image && frame && (
        <>
          <div className="rte-image-frame" style={frame} aria-hidden="true">
            {(['nw', 'ne', 'sw', 'se'] as const).map((corner) => (
              <span key={corner} className={`rte-handle rte-handle-${corner}`} onPointerDown={(event) => startDrag(corner, event)} />
            ))}
            {image.dragging && (
              <span className="rte-image-size">
                {image.dragging.width} × {image.dragging.height} px
              </span>
            )}
          </div>
          <div className="rte-image-bar" role="toolbar" aria-label={t('Bildgröße')} style={{ top: frame.top + frame.height + 4, left: frame.left }}>
            {[25, 50, 75].map((percent) => (
              <button
                key={percent}
                type="button"
                title={t('{n} % der Originalgröße', { n: percent })}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => resizeImage(image, Math.round((image.natural.width * percent) / 100))}
              >
                {percent} %
              </button>
            ))}
            <button type="button" title={t('Originalgröße')} onMouseDown={(event) => event.preventDefault()} onClick={() => resizeImage(image, image.natural.width)}>
              100 %
            </button>
            {widthInput === null ? (
              <button type="button" onClick={() => setWidthInput(String(shownSize(image.img).width))}>
                {t('Größe …')}
              </button>
            ) : (
              <>
                <input
                  type="number"
                  aria-label={t('Breite in Pixeln')}
                  min={16}
                  max={imageMax()}
                  value={widthInput}
                  onChange={(event) => setWidthInput(event.target.value)}
                />
                <button
                  type="button"
                  onClick={() => {
                    const width = Number(widthInput);
                    setWidthInput(null);
                    if (Number.isFinite(width) && width > 0) resizeImage(image, width);
                  }}
                >
                  {t('OK')}
                </button>
              </>
            )}
            <span className="rte-image-current">
              {shownSize(image.img).width} × {shownSize(image.img).height} px
            </span>
            <button type="button" title={t('Bild entfernen (Entf)')} onMouseDown={(event) => event.preventDefault()} onClick={() => removeImage(image)}>
              {t('Bild entfernen')}
            </button>
          </div>
        </>
      )}
      {linkDialog && (
        <LinkDialog
          {...(linkDialog.target !== undefined ? { target: linkDialog.target } : {})}
          text={linkDialog.text}
          editing={linkDialog.link !== undefined}
          onSubmit={submitLink}
          onRemove={() => removeLink(linkDialog.link)}
          onClose={closeLinkDialog}
        />
      )}
    </div>
  );
}
