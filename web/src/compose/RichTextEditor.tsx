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
import { useEffect, useImperativeHandle, useRef, type KeyboardEvent, type Ref } from 'react';
import { askText, tell } from '../core/dialogs.tsx';
import { t } from '../core/i18n.ts';
import { getPref } from '../core/prefs.ts';
import { autoLinkHtml, isSafeLinkTarget, sanitizeComposedHtml } from './mailHtml.ts';
import { escapeHtml, isEmailAddress, textToHtml } from './text.ts';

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

export const TEXT_LINK_UNSAFE =
  'Aus Sicherheitsgründen sind nur Webseiten (https://), E-Mail-Adressen und Telefonnummern erlaubt.';
export const TEXT_LINK_EMPTY = 'Bitte eine Webadresse eingeben.';
export const TEXT_LINK_NOT_WEB = 'Das sieht nicht wie eine Webadresse aus – z. B. {example}';
export const TEXT_LINK_BAD_MAIL = 'Das ist keine vollständige E-Mail-Adresse – z. B. {example}';
export const TEXT_LINK_BAD_PHONE = 'Bitte nur Ziffern, Leerzeichen und „+“ – z. B. +49 30 1234567';

/**
 * The link target for what the user typed: a mail address or mailto,
 * a telephone number or tel, else a web address ("https://" added).
 * Answers the target or the German error text.
 */
export function linkTargetFor(input: string): { target: string } | { error: string; vars?: Record<string, string> } {
  const value = input.replace(/[\u0000-\u001f\u007f]/g, '').trim();
  if (value === '') return { error: TEXT_LINK_EMPTY };
  const scheme = /^([a-z][a-z0-9+.-]*):(?!\d)/i.exec(value);
  if (scheme && !/^(https?|mailto|tel)$/i.test(scheme[1]!)) return { error: TEXT_LINK_UNSAFE };
  if (/^mailto:/i.test(value) || (!scheme && isEmailAddress(value))) {
    const address = value.replace(/^mailto:/i, '').split('?')[0]!;
    if (!isEmailAddress(address)) return { error: TEXT_LINK_BAD_MAIL, vars: { example: 'anna@beispiel.de' } };
    return { target: value.toLowerCase().startsWith('mailto:') ? value : 'mailto:' + value };
  }
  const phone = value.replace(/^tel:/i, '');
  if (/^tel:/i.test(value) || /^[\d\s()+/.-]+$/.test(value)) {
    const digits = phone.replace(/\(0\)/g, '').replace(/\D/g, '');
    if (!/^[\d\s()+/.-]+$/.test(phone) || digits.length < 3 || digits.length > 15) return { error: TEXT_LINK_BAD_PHONE };
    return { target: 'tel:' + (phone.trim().startsWith('+') ? '+' : '') + digits };
  }
  if (/\s/.test(value)) return { error: TEXT_LINK_NOT_WEB, vars: { example: 'https://www.beispiel.de' } };
  const withScheme = scheme ? value : 'https://' + value;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return { error: TEXT_LINK_NOT_WEB, vars: { example: 'https://www.beispiel.de' } };
  }
  const host = url.hostname;
  if (!isSafeLinkTarget(withScheme) || !(host.includes('.') || host === 'localhost')) {
    return { error: TEXT_LINK_NOT_WEB, vars: { example: 'https://www.beispiel.de' } };
  }
  // The host in its ASCII form; the rest as typed.
  const rest = withScheme.replace(/^https?:\/\/[^/?#]*/i, '');
  return { target: `${url.protocol}//${url.host}${rest}` };
}

function command(name: string, value?: string): void {
  try {
    document.execCommand(name, false, value);
  } catch {
    // an editing command the web view refuses changes nothing
  }
}

export function RichTextEditor({ initialHtml, onChange, onKeyDown, ariaLabel, autoFocus, spellCheck = true, lang, handle }: RichTextEditorProps) {
  const areaRef = useRef<HTMLDivElement>(null);
  const lastRange = useRef<Range | null>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;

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

  const editLink = async () => {
    remember();
    const selection = document.getSelection();
    const selected = selection && selection.rangeCount > 0 ? selection.toString() : '';
    const input = await askText({
      title: t('Link einfügen'),
      message: t('Webseite, E-Mail-Adresse oder Telefonnummer'),
      initial: selected && !/\s/.test(selected.trim()) ? selected.trim() : '',
      placeholder: 'https://www.beispiel.de',
      confirmLabel: t('Einfügen'),
    });
    if (input === null) return;
    const result = linkTargetFor(input);
    if ('error' in result) {
      await tell({ message: t(result.error, result.vars) });
      return;
    }
    const shown = selected.trim() !== '' ? selected : result.target.replace(/^(mailto:|tel:|https?:\/\/)/i, '');
    insertHtml(`<a href="${escapeHtml(result.target)}">${escapeHtml(shown)}</a>${selected.trim() !== '' ? '' : '\u00a0'}`);
  };

  const tools: { label: string; title?: string; sign: string; run: () => void }[] = [
    { label: 'Fett', sign: 'B', run: () => command('bold') },
    { label: 'Kursiv', sign: 'I', run: () => command('italic') },
    { label: 'Unterstrichen', sign: 'U', run: () => command('underline') },
    { label: 'Link einfügen', title: 'Link einfügen (Strg+K)', sign: '🔗', run: () => void editLink() },
    { label: 'Aufzählung', sign: '•', run: () => command('insertUnorderedList') },
    { label: 'Nummerierte Liste', sign: '1.', run: () => command('insertOrderedList') },
    { label: 'Zitat', sign: '❝', run: () => command('formatBlock', 'blockquote') },
  ];

  return (
    <div className="rte">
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
        onInput={() => {
          remember();
          changed();
        }}
        onKeyUp={remember}
        onMouseUp={remember}
        onBlur={remember}
        onKeyDown={(event) => {
          if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
            event.preventDefault();
            void editLink();
            return;
          }
          onKeyDown?.(event);
        }}
        onPaste={(event) => {
          const html = event.clipboardData.getData('text/html');
          const text = event.clipboardData.getData('text/plain');
          event.preventDefault();
          remember();
          if (html) insertHtml(sanitizeComposedHtml(html));
          else if (text) {
            const asHtml = textToHtml(text);
            insertHtml(getPref('autoLink') === 'on' ? autoLinkHtml(asHtml) : asHtml);
          }
        }}
      />
    </div>
  );
}
