import { describe, expect, it } from 'vitest';
import { sanitizeChatHtml } from './chatHtml.ts';
import { attachmentName, buildOutboxItem, emoticonsWhileTyping, findLinks, looksLikeMarkdown, mentionQuery, replaceEmoticons } from './composerText.ts';
import type { ChatMessage } from '../types.ts';

describe('emoticons', () => {
  it.each([
    [':-) ', '🙂 '],
    ['a:-) ', 'a:-) '],
    ["so :'-( ja", 'so 😢 ja'],
    [':) :D!', '🙂 😃!'],
    ['<3 und </3', '❤️ und 💔'],
    ['(y), XD', '👍, 😆'],
    ['http://x.de/:) ', 'http://x.de/:) '],
    [':-)x', ':-)x'],
  ])('%j becomes %j', (typed, shown) => expect(replaceEmoticons(typed)).toBe(shown));

  it('replaces while typing only once a blank follows, keeping the caret after the replaced part', () => {
    expect(emoticonsWhileTyping(':-)', 3)).toEqual({ text: ':-)', caret: 3 });
    expect(emoticonsWhileTyping(':-) Rest', 4)).toEqual({ text: '🙂 Rest', caret: 3 });
  });
});

describe('pasted picture names', () => {
  const may1 = new Date(2024, 4, 1, 9, 5, 3);
  it.each([
    [{ name: 'image.png', type: 'image/png' }, 'Bild 2024-05-01 09-05-03.png'],
    [{ name: 'IMAGE.JPEG', type: 'image/jpeg' }, 'Bild 2024-05-01 09-05-03.jpg'],
    [{ name: '', type: 'image/webp' }, 'Bild 2024-05-01 09-05-03.webp'],
    [{ name: '', type: '' }, 'Bild 2024-05-01 09-05-03.png'],
    [{ name: 'image.pdf', type: 'application/pdf' }, 'image.pdf'],
    [{ name: 'Plan.png', type: 'image/png' }, 'Plan.png'],
  ])('%j is attached as %s', (file, name) => expect(attachmentName(file, may1)).toBe(name));
});

describe('what a send becomes', () => {
  const replied: ChatMessage = { id: 'm2', parentId: 'm1', roomId: 'r', text: 'Erste Zeile\nzweite', created: '', personName: 'Ben Kraus' };
  const base = { roomId: 'r', files: [] as File[], mentions: new Map<string, string>(), now: Date.UTC(2026, 0, 1) };

  it.each([
    ['text', { text: 'Ja :-)', replyTo: replied }, { text: '> Ben Kraus: Erste Zeile zweite\n\nJa 🙂' }],
    ['native', { text: 'Ja', replyTo: replied }, { text: 'Ja', parentId: 'm2' }],
    ['thread', { text: 'Ja', replyTo: replied }, { text: 'Ja', parentId: 'm1' }],
    ['thread', { text: 'Ja', replyTo: { ...replied, parentId: undefined } }, { text: 'Ja', parentId: 'm2' }],
    ['thread', { text: 'Hallo @Ben Kraus', mentions: new Map([['Ben Kraus', 'ben@example.org']]) }, { text: 'Hallo <@personEmail:ben@example.org|Ben Kraus>', markdown: true }],
    ['text', { text: 'Hallo @Ben Kraus', mentions: new Map([['Ben Kraus', 'ben@example.org']]) }, { text: 'Hallo @Ben Kraus' }],
  ] as const)('in a %s service %j', (quote, input, expected) => {
    const item = buildOutboxItem({ ...base, ...input, quote } as Parameters<typeof buildOutboxItem>[0]);
    expect(item).toMatchObject(expected);
    if (!('parentId' in expected)) expect(item).not.toHaveProperty('parentId');
    if (!('markdown' in expected)) expect(item).not.toHaveProperty('markdown');
  });

  it('sends nothing without text and files, and a file alone with an empty text', () => {
    expect(buildOutboxItem({ ...base, text: '  ', quote: 'text' })).toBeNull();
    const file = new File(['x'], 'a.txt');
    expect(buildOutboxItem({ ...base, text: '', files: [file], quote: 'text' })).toMatchObject({ text: '', files: [file] });
  });

  it.each([
    ['**fett**', true], ['ein _kursiv_ Wort', true], ['snake_case_name', false], ['`code`', true], ['- Punkt', true],
    ['1. Punkt', true], ['[Link](https://x.de)', true], ['2 * 3 = 6', false], ['Hallo', false],
  ])('%j reads as Markdown: %s', (text, markdown) => expect(looksLikeMarkdown(text)).toBe(markdown));
});

describe('mentions and links in text', () => {
  it.each([
    ['Hallo @be', 'be'], ['@', ''], ['mail@host', null], ['Hallo @Ben K', null],
  ])('mention query of %j is %j', (text, query) => expect(mentionQuery(text)).toBe(query));

  it.each([
    ['Siehe https://x.de/a.', ['https://x.de/a']],
    ['(mehr: www.x.de/wiki_(Seite))!', ['https://www.x.de/wiki_(Seite)']],
    ['"https://a.de/b"und <http://c.de>', ['https://a.de/b', 'http://c.de']],
    ['javascript:alert(1) ftp://x.de', []],
  ])('links of %j', (text, urls) => expect(findLinks(text).map((link) => link.url)).toEqual(urls));
});

describe('formatted messages', () => {
  it.each([
    ['<a href="javascript:alert(1)">klick</a>', '<a>klick</a>'],
    ['<a href="https://x.de" onclick="x()">x</a>', '<a href="https://x.de" target="_blank" rel="noopener noreferrer">x</a>'],
    ['<a href="mailto:a@b.de">a</a>', '<a href="mailto:a@b.de" target="_blank" rel="noopener noreferrer">a</a>'],
    ['<a href="data:text/html,x">d</a><img src=x onerror=alert(1)>', '<a>d</a>'],
    ['<p style="color:red">Hi <script>alert(1)</script><b>du</b></p>', '<p>Hi <b>du</b></p>'],
  ])('%s is shown as %s', (html, shown) => expect(sanitizeChatHtml(html)).toBe(shown));
});
