import { describe, expect, it } from 'vitest';
import { detectSentSignature, markerSignature, textSignature, type SentMail, type SentSource } from './detect.ts';

const LOGO = 'data:image/png;base64,iVBORw0KGgo=';

function source(mails: (SentMail & { html?: string; text?: string; images?: Record<string, string> })[]): SentSource {
  return {
    sentMessages: async () => mails,
    body: async (mail) => {
      const m = mails.find((x) => x.id === mail.id)!;
      if (m.html === 'FAIL') throw new Error('weg');
      return m.html !== undefined ? { contentType: 'html', content: m.html } : m.text !== undefined ? { contentType: 'text', content: m.text } : null;
    },
    inlineImages: async (mail) => mails.find((x) => x.id === mail.id)!.images ?? {},
  };
}

const me = { address: 'Anna@Firma.de' };

describe('detectSentSignature', () => {
  it('a Gmail signature container above a quoted older mail gives only the container', async () => {
    const html = `<div dir="ltr">Hallo Bob,<br>anbei die Zahlen.<br><div><br></div>-- <br><div dir="ltr" class="gmail_signature" data-smartmail="gmail_signature">Anna Berg<br>Einkauf · Firma GmbH</div></div>
      <br><div class="gmail_quote"><div dir="ltr" class="gmail_attr">Am Mo., 2. Nov. 2026 um 10:00 Uhr schrieb Bob &lt;bob@kunde.de&gt;:<br></div>
      <blockquote class="gmail_quote"><div class="gmail_signature">Bob Kunde<br>Kunde AG</div></blockquote></div>`;
    const result = await detectSentSignature(source([{ id: '1', subject: 'Zahlen', date: '2026-11-03T09:00:00Z', from: me, html }]), 'anna@firma.de');
    expect(result.searched).toBe(1);
    expect(result.newMail).toMatchObject({ html: 'Anna Berg<br>Einkauf · Firma GmbH', how: 'marker', subject: 'Zahlen' });
    expect(result.reply).toBeUndefined();
  });

  it('three mails ending in the same two paragraphs give those, as common ending, with the cid logo embedded', async () => {
    const ending = '<p>Viele Grüße<br>Anna Berg</p><p><img src="cid:logo@firma" alt="Firma" width="120">Firma GmbH · Sitz Berlin</p>';
    const mails = ['Angebot', 'Termin', 'Rückfrage'].map((subject, i) => ({
      id: String(i),
      subject,
      date: `2026-11-0${5 - i}T09:00:00Z`,
      from: me,
      html: `<p>Hallo ${subject}, Text Nummer ${i}.</p>${ending}<p><br></p>`,
      images: { 'logo@firma': LOGO },
    }));
    const result = await detectSentSignature(source(mails), 'anna@firma.de');
    expect(result.newMail?.how).toBe('common');
    expect(result.newMail?.subject).toBe('Angebot');
    const doc = new DOMParser().parseFromString(result.newMail!.html, 'text/html');
    expect([...doc.body.children].map((p) => p.textContent)).toEqual(['Viele GrüßeAnna Berg', 'Firma GmbH · Sitz Berlin']);
    expect(doc.querySelector('img')?.getAttribute('src')).toBe(LOGO);
  });

  it('a plain "--" text gives the lines after it; replies count apart and a differing one is the reply signature', async () => {
    const result = await detectSentSignature(
      source([
        { id: 'n', subject: 'Hallo', date: '2026-11-02T09:00:00Z', from: me, text: 'Hallo,\nText\n\n-- \nAnna Berg\nTel. 030 <1234>\n' },
        { id: 'r', subject: 'AW: Frage', date: '2026-11-03T09:00:00Z', from: me, text: 'Ja.\n--\nAnna\n\nAm 1.11. schrieb Bob:\n> --\n> Bob' },
        { id: 'x', subject: 'Fremd', date: '2026-11-04T09:00:00Z', from: { address: 'bob@kunde.de' }, text: 'x\n--\nBob' },
        { id: 'f', subject: 'Kaputt', date: '2026-11-01T09:00:00Z', from: me, html: 'FAIL' },
      ]),
      'anna@firma.de',
    );
    expect(result.searched).toBe(3);
    expect(result.newMail).toMatchObject({ html: 'Anna Berg<br>Tel. 030 &lt;1234&gt;', how: 'marker' });
    expect(result.reply).toMatchObject({ html: 'Anna', subject: 'AW: Frage' });
  });

  it('scripts and handlers in sent HTML never survive, and unknown cid pictures are removed', async () => {
    const html = '<div id="Signature"><p onclick="x()">Anna<img src="cid:fehlt"><script>alert(1)</script></p></div>';
    const result = await detectSentSignature(source([{ id: '1', subject: 'x', date: '2026-11-01T00:00:00Z', from: me, html }]), 'anna@firma.de');
    expect(result.newMail?.html).toBe('<p>Anna</p>');
  });

  it('nothing in an empty folder', async () => {
    expect(await detectSentSignature(source([]), 'anna@firma.de')).toEqual({ searched: 0 });
  });
});

describe('marker and text methods', () => {
  it.each([
    ['an Outlook signature anchor to the end', '<div class="WordSection1"><p>Hallo</p><p><a name="_MailAutoSig">Anna</a> Berg</p><p>Tel 1</p></div>', '<p><a name="_MailAutoSig">Anna</a> Berg</p><p>Tel 1</p>'],
    ['a "--" line before the history', '<div>Text</div><div>--</div><div>Anna Berg</div><div id="divRplyFwdMsg">Von: Bob</div><div>alt</div>', '<div>Anna Berg</div>'],
    ['a history head in the text', '<p>Text</p>-- <br><p>Anna</p><p>-----Ursprüngliche Nachricht-----</p><p>-- <br>Bob</p>', '<p>Anna</p>'],
    ['no marker', '<p>Nur Text</p>', undefined],
  ])('%s', (_label, html, expected) => {
    expect(markerSignature(html)).toBe(expected);
  });

  it('text without "--" has none', () => {
    expect(textSignature('Hallo\nAnna')).toBeUndefined();
  });
});
