import { describe, expect, it } from 'vitest';
import { countQuotedMails, foldPlainQuotes, foldQuotes } from './quotes.ts';

const labels = { showLabel: (n: number) => `zeigen ${n}`, hideLabel: 'ausblenden' };
const history =
  '<div id="divRplyFwdMsg"><b>Von:</b> Anna &lt;anna@a.example&gt;<br><b>Gesendet:</b> Montag<br><b>Betreff:</b> Angebot</div>' +
  '<div>Hallo Bob, anbei das Angebot wie besprochen. Viele Grüße</div>';

describe('foldQuotes', () => {
  it.each([
    ['a reply with a header block folds', `<p>Danke, passt so.</p>${history}`, {}, true],
    ['only a history, nothing above: unfolded', history, {}, false],
    ['a forward with a one-line note: unfolded', `<p>Zur Info.</p>${history}`, { forward: true }, false],
    ['a forward with 200 characters above folds', `<p>${'Wichtig '.repeat(30)}</p>${history}`, { forward: true }, true],
    ['a short signature below the history folds', `<p>Danke.</p><blockquote type="cite">${'alter Text '.repeat(5)}</blockquote><p>-- Bob</p>`, {}, true],
    ['a long text below the history: unfolded', `<p>Danke.</p><blockquote type="cite">${'alter Text '.repeat(5)}</blockquote><p>${'eigene Antwort '.repeat(5)}</p>`, {}, false],
    [
      'answers between quoted paragraphs: unfolded',
      `<p>Siehe unten.</p><blockquote>${'Frage eins '.repeat(3)}</blockquote><p>${'Meine Antwort dazu '.repeat(3)}</p><blockquote>${'Frage zwei '.repeat(3)}</blockquote>`,
      {},
      false,
    ],
    ['a tiny history: unfolded', '<p>Danke dir vielmals.</p><blockquote type="cite">ok</blockquote>', {}, false],
  ])('%s', (_, html, extra, folded) => {
    expect(foldQuotes(html, { ...labels, ...extra }).folded).toBe(folded);
  });

  it('moves the history into a details element that starts at the attribution, open when remembered', () => {
    const html =
      '<p>Klingt gut.</p><div class="moz-cite-prefix">Am 1.12. schrieb Anna:</div>' +
      `<blockquote type="cite">Von: X<br>Gesendet: gestern<br>${'Text '.repeat(10)}<br>Bob wrote:</blockquote>`;
    const result = foldQuotes(html, { ...labels, open: true });
    const doc = new DOMParser().parseFromString(result.html, 'text/html');
    const details = doc.querySelector('details.qvl-quote')!;
    expect(details.hasAttribute('open')).toBe(true);
    expect(details.querySelector('summary .qvl-quote-show')!.textContent).toBe('zeigen 3');
    expect(details.querySelector('summary .qvl-quote-hide')!.textContent).toBe('ausblenden');
    expect(details.querySelector('.qvl-quote-body > .moz-cite-prefix')).not.toBeNull();
    expect(details.previousElementSibling!.textContent).toBe('Klingt gut.');
    expect(result.count).toBe(3);
  });

  it('leaves text without any quote marker untouched', () => {
    expect(foldQuotes('<p>Hallo</p>', labels)).toEqual({ html: '<p>Hallo</p>', folded: false, count: 0 });
  });
});

describe('foldPlainQuotes', () => {
  const quoted = ['Am 1.12.2026 um 10:00 schrieb Anna <anna@a.example>:', '> Hallo Bob,', '> anbei das Angebot wie besprochen.'];
  it.each([
    ['an attribution and quote lines fold', ['Danke!', '', ...quoted, '', 'Bob'], { quote: quoted.join('\n'), after: 'Bob' }],
    ['only quoted history: unfolded', quoted, { quote: null }],
    ['one short quote line: unfolded', ['Ja, gerne.', '> ok, passt'], { quote: null }],
    ['a forward with a short note: unfolded', ['FYI', '-----Original Message-----', 'From: a', 'Sent: b', 'Text '.repeat(10)], { quote: null }, true],
    [
      'interleaved answers: unfolded',
      ['Siehe unten.', ...quoted, 'Meine Antwort auf die erste Frage steht genau hier.', '> noch eine Frage'],
      { quote: null },
    ],
    [
      'an attribution split over two lines folds',
      ['Danke!', 'On Mon, 1 Dec 2026 at 10:00, Anna Beispiel', '<anna@a.example> wrote:', '> Hallo Bob, anbei das Angebot.'],
      { before: 'Danke!' },
    ],
  ])('%s', (_, lines, expected, forward = false) => {
    expect(foldPlainQuotes(lines.join('\n'), { forward })).toMatchObject(expected);
  });

  it('counts the mails of a separator history without quote markers', () => {
    const text = ['Siehe unten.', '-----Ursprüngliche Nachricht-----', 'Von: A', 'Gesendet: gestern', 'Am Montag schrieb B:', 'alt'].join('\n');
    expect(foldPlainQuotes(text)).toMatchObject({ before: 'Siehe unten.', count: 2 });
  });
});

describe('countQuotedMails', () => {
  it.each([
    ['two header blocks and one "schrieb:"', 'Von: a\nGesendet: b\nx\nFrom: c\nSent: d\nAm Montag schrieb Anna:', 3],
    ['nothing recognised still counts one', 'irgendein Text', 1],
    ['"wrote" followed by a line break is no attribution', 'she wrote\nabout: this', 1],
  ])('%s', (_, text, n) => {
    expect(countQuotedMails(text)).toBe(n);
  });
});
