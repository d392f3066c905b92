/**
 * The composer's HTML editor, written on the web view's editable area and
 * its editing commands: bold, italic, underline, safe links, lists, block
 * quotes, pasted content cleaned before it lands, pictures embedded as data.
 *
 * The content is read and written only through the handle and onChange.
 * The last selection inside the editor is remembered and restored before
 * every command, so toolbar buttons and outside inserts act where the user
 * left the caret.
 */
import { useEffect, useImperativeHandle, useRef, useState, type KeyboardEvent, type Ref } from 'react';
import { t } from '../core/i18n.ts';
import { openExternal } from '../core/links.ts';
import { getPref } from '../core/prefs.ts';
import { autoLinkBeforeCaret, linkAround, undoAutoLink, unwrapLink, wrapInLink, type AutoLink } from './editorLinks.ts';
import { LinkDialog } from './LinkDialog.tsx';
import { bubbleText, singleLink } from './links.ts';
import { autoLinkHtml, isSafeLinkTarget, sanitizeComposedHtml } from './mailHtml.ts';
import { escapeHtml, textToHtml } from './text.ts';

export interface RichTextEditorHandle {
  focus(): void;
  getHtml(): string;
  setHtml(html: string): void;
  insertHtml(html: string): void;
  insertText(text: string): void;
}

export interface RichTextEditorProps {
  initialHtml: string;
  onChange?: (html: string) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  ariaLabel: string;
  autoFocus?: boolean;
  spellCheck?: boolean;
  lang?: string;
  handle?: Ref<RichTextEditorHandle>;
}

export { linkTargetFor } from './links.ts';

function command(name: string, value?: string): void {
  try {
    document.execCommand(name, false, value);
  } catch {
    // an editing command the web view refuses changes nothing
  }
}

/** The bubble hides this long after pointer and focus left link and bubble. */
export const BUBBLE_HIDE_MS = 400;

interface LinkDialogState {
  target?: string;
  text: string;
  link?: HTMLAnchorElement;
  range?: Range;
}

export function RichTextEditor({ initialHtml, onChange, onKeyDown, ariaLabel, autoFocus, spellCheck = true, lang, handle }: RichTextEditorProps) {
  const areaRef = useRef<HTMLDivElement>(null);
  const lastRange = useRef<Range | null>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const [linkDialog, setLinkDialog] = useState<LinkDialogState | null>(null);
  const [bubble, setBubble] = useState<{ link: HTMLAnchorElement; top: number; left: number } | null>(null);
  const bubbleTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const lastAuto = useRef<AutoLink | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  useEffect(() => () => clearTimeout(bubbleTimer.current), []);

  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    area.innerHTML = initialHtml;
    command('styleWithCSS', 'false');
    command('enableObjectResizing', 'false');
    if (autoFocus) area.focus();
    // The start content is set once; later content comes through the handle.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const changed = () => onChangeRef.current?.(areaRef.current?.innerHTML ?? '');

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
        for (const node of nodes.reverse()) range.insertNode(node);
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
      insertText: (text: string) => insertHtml(textToHtml(text)),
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

  const tools: { label: string; title?: string; sign: string; run: () => void }[] = [
    { label: 'Fett', sign: 'B', run: () => command('bold') },
    { label: 'Kursiv', sign: 'I', run: () => command('italic') },
    { label: 'Unterstrichen', sign: 'U', run: () => command('underline') },
    { label: 'Link einfügen', title: 'Link einfügen (Strg+K)', sign: '🔗', run: () => openLinkDialog() },
    { label: 'Aufzählung', sign: '•', run: () => command('insertUnorderedList') },
    { label: 'Nummerierte Liste', sign: '1.', run: () => command('insertOrderedList') },
    { label: 'Zitat', sign: '❝', run: () => command('formatBlock', 'blockquote') },
  ];

  return (
    <div className="rte" ref={boxRef}>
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
            {tool.sign}
          </button>
        ))}
      </div>
      <div
        ref={areaRef}
        className="rte-area"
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
          remember();
          changed();
        }}
        onKeyUp={caretMoved}
        onMouseUp={caretMoved}
        onBlur={() => {
          remember();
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
          const area = areaRef.current;
          const link = area ? linkAround(event.target as Node, area) : null;
          if (link && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            const href = link.getAttribute('href') ?? '';
            if (isSafeLinkTarget(href)) void openExternal(href);
          }
        }}
        onKeyDown={(event) => {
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
          if (html) insertHtml(sanitizeComposedHtml(html));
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
