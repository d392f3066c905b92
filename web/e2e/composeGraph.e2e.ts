/**
 * The composer of a Microsoft 365 account, in Chromium against the bridge
 * host with the fake identity platform and the fake Graph over https, the
 * composer opened by "Neue E-Mail": a To whose mail tip is an automatic
 * reply shows "{address} ist abwesend: …", a full mailbox its own line, and
 * a failing tip call shows nothing; "Zustellbestätigung" sends with
 * isDeliveryReceiptRequested; the people search first wants the one-time
 * People.Read consent, offered in the field, and hits after it (a failing
 * search shows nothing); "@" in the text offers people from the search and
 * adds the pick to To; {Position} of the signature fills from "/me" at the
 * Graph root; the footer tip changes with the next composer.
 * Beside these, the composer's own pieces that need a real web view: a
 * 1200 × 800 PNG put into a signature shows 300 px wide and is stored drawn
 * at 600 px; at phone width the less used tools wait behind "⋯" and the
 * root's --vv-top and --vv-height follow the visual viewport.
 */
import { deflateSync } from 'node:zlib';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { caFetch } from './googleFakes.ts';
import { loopbackGet, openedUrls, signInWithMicrosoft, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';

let desktop: MicrosoftDesktop;
let page: Page;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();

const LIBRARY = {
  v: 1,
  signatures: [{ id: 'buero', name: 'Büro', html: '<p>{Name} | {Position}</p>' }],
  defaults: { '*': { new: 'buero', reply: 'buero' } },
};

const composer = () => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
const toField = () => composer().getByLabel('An', { exact: true });
const area = () => composer().getByRole('textbox', { name: 'Nachricht' });

/** A PNG of that size, all one colour (written by hand: chunks with their CRC over type and data). */
function solidPng(width: number, height: number): Buffer {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes: Buffer) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff]! ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [0x1e, 0x88, 0xe5]).flat())]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

/** Width and height of a PNG given as a data URL, from its header. */
function pngSize(dataUrl: string): [number, number] {
  const bytes = Buffer.from(dataUrl.replace(/^data:image\/png;base64,/, ''), 'base64');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

async function openComposer(): Promise<void> {
  await signIn();
  // A composer a failed test left open is discarded first.
  if ((await composer().count()) > 0) await closeComposer();
  await page.getByTitle('Neue E-Mail (N)').click();
  await toField().waitFor();
}

async function closeComposer(): Promise<void> {
  await composer().getByRole('button', { name: 'Verwerfen' }).click();
  await composer().waitFor({ state: 'detached' });
}

beforeAll(async () => {
  graph.addMessage('AAMk-inbox', { subject: 'Willkommen im Team', from: 'ole@example.com' });
  graph.people.tips.set('ole@example.com', { autoReply: '<html><body><p>Ich bin bis Montag&nbsp;im <b>Urlaub</b>.</p></body></html>' });
  graph.people.tips.set('voll@example.com', { mailboxFull: true });
  graph.people.people.push(
    { displayName: 'Anna Neumann', address: 'anna.neumann@example.com', companyName: 'Contoso' },
    { displayName: 'Andreas Berg', address: 'andreas.berg@example.com' },
  );
  graph.people.me = { ...graph.people.me, displayName: 'Jana Kühn', jobTitle: 'Leiterin Einkauf' };
  identity.unconsented.add('People.Read');
  desktop = await startMicrosoftDesktop(identity, graph, {
    'quorvel.signatureLibrary': JSON.stringify(LIBRARY),
    'quorvel.signatureProfile': JSON.stringify({ displayName: 'Jana Kühn' }),
    'quorvel.pref.undoSeconds': '1',
    'tarvik-mail.cloud-settings': 'off',
  });
  ({ page } = desktop);
  await page.setViewportSize({ width: 1400, height: 900 });
}, 150_000);

let signedIn: Promise<void> | undefined;
/** Signs in once, in the first test that runs (the sign-in's own checks need a test around them). */
function signIn(): Promise<void> {
  signedIn ??= (async () => {
    await page.goto(desktop.host.url);
    await signInWithMicrosoft(page, desktop.pki);
    await expect.poll(() => page.getByText('Willkommen im Team').count(), { timeout: 60_000 }).toBeGreaterThan(0);
  })();
  return signedIn;
}

afterAll(async () => {
  await desktop?.stop();
});

describe('the composer of a Microsoft 365 account', () => {
  it('fills {Position} from "/me", shows the automatic reply of a To and sends with a delivery receipt', async () => {
    await openComposer();
    await expect.poll(() => area().textContent(), { timeout: 20_000 }).toContain('Jana Kühn | Leiterin Einkauf');
    expect(graph.log.some((line) => line.startsWith('GET /v1.0/me?$select=') && line.includes('jobTitle'))).toBe(true);

    await toField().fill('Ole <ole@example.com>, voll@example.com');
    const tips = composer().getByRole('list', { name: 'Hinweise zu Empfängern' });
    await expect.poll(() => tips.getByRole('listitem').allTextContents(), { timeout: 10_000 }).toEqual([
      'ole@example.com ist abwesend: Ich bin bis Montag im Urlaub.',
      'Das Postfach von voll@example.com ist voll – die Mail kommt vielleicht nicht an.',
    ]);
    expect(graph.log.filter((line) => line === 'POST /v1.0/me/getMailTips').length).toBeGreaterThan(0);

    // A failing tip call shows nothing, not an error.
    graph.people.failing.tips = 503;
    const asked = graph.log.length;
    await toField().fill('Ole <ole@example.com>, kai@example.com');
    await expect.poll(() => graph.log.slice(asked).includes('POST /v1.0/me/getMailTips'), { timeout: 10_000 }).toBe(true);
    await expect.poll(() => tips.count(), { timeout: 20_000 }).toBe(0);
    expect(await composer().getByRole('alert').count()).toBe(0);
    graph.people.failing.tips = undefined;

    await toField().fill('Ole <ole@example.com>');
    await composer().getByLabel('Betreff', { exact: true }).fill('Mit Zustellbestätigung');
    await composer().getByRole('button', { name: 'Weitere Optionen: Antwort abwarten, Bestätigung' }).click();
    await composer().getByRole('checkbox', { name: 'Zustellbestätigung' }).check();
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('tarvik-mail.receipts') ?? '{}').delivery)).toBe(true);
    await composer().getByRole('button', { name: 'Senden', exact: true }).click();
    await expect.poll(() => graph.sent.length, { timeout: 20_000 }).toBe(1);
    expect(graph.sent[0]).toMatchObject({ subject: 'Mit Zustellbestätigung', isDeliveryReceiptRequested: true, toRecipients: [{ emailAddress: { address: 'ole@example.com' } }] });
  }, 90_000);

  it('offers the one-time consent for the people search, then its hits', async () => {
    await openComposer();
    await toField().fill('an');
    const consent = composer().getByRole('option', { name: /Auch im Verzeichnis der Organisation suchen – einmal freigeben/ });
    await consent.waitFor({ timeout: 10_000 });
    expect(graph.log.some((line) => line.startsWith('GET /v1.0/me/people'))).toBe(false);

    const before = (await openedUrls(page)).length;
    await page.evaluate(() => ((window as unknown as { __beforeConsent?: boolean }).__beforeConsent = true));
    await consent.click();
    let authorize = '';
    await expect.poll(async () => (authorize = (await openedUrls(page)).slice(before)[0] ?? ''), { timeout: 10_000 }).toContain('/oauth2/v2.0/authorize');
    expect(new URL(authorize).searchParams.get('scope')?.split(' ')).toContain('People.Read');
    const answer = await caFetch(desktop.pki)(authorize);
    expect(answer.status).toBe(302);
    expect(await loopbackGet(answer.headers.get('location')!)).toBe(200);
    await expect.poll(() => identity.unconsented.size, { timeout: 10_000 }).toBe(0);
    // The grant ends in the page's redirect flow: the page loads anew with the mailbox.
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __beforeConsent?: boolean }).__beforeConsent === true).catch(() => true), { timeout: 30_000 })
      .toBe(false);
    await page.getByText('Willkommen im Team').first().waitFor({ timeout: 30_000 });

    await openComposer();
    await toField().fill('an');
    const hit = composer().getByRole('option', { name: /Anna Neumann/ });
    await hit.waitFor({ timeout: 20_000 });
    expect(await hit.textContent()).toContain('Microsoft 365');
    expect(graph.log).toContain('GET /v1.0/me/people?$search="an"&$top=10&$select=displayName,scoredEmailAddresses,companyName');

    // A failing people search shows nothing: no hits, no consent entry, no error.
    graph.people.failing.people = 503;
    try {
      await toField().fill('and');
      await expect.poll(() => graph.log.some((line) => line.startsWith('GET /v1.0/me/people?$search="and"')), { timeout: 10_000 }).toBe(true);
      await expect.poll(() => composer().getByRole('option').count(), { timeout: 5000 }).toBe(0);
      expect(await composer().getByRole('alert').count()).toBe(0);
    } finally {
      graph.people.failing.people = undefined;
    }
    await closeComposer();
  }, 90_000);

  it('"@an" in the text offers a person from the people search and adds the pick to To', async () => {
    await openComposer();
    await toField().fill('ole@example.com');
    await area().click();
    await area().press('Control+Home');
    await page.keyboard.type('Hallo @an');
    const list = composer().getByRole('listbox', { name: 'Personen erwähnen' });
    await list.getByRole('option', { name: /Anna Neumann/ }).waitFor({ timeout: 10_000 });
    await list.getByRole('option', { name: /Anna Neumann/ }).click();
    const link = area().locator('a[href="mailto:anna.neumann@example.com"]');
    expect(await link.textContent()).toBe('@Anna Neumann');
    expect(await area().innerHTML()).toContain('@Anna Neumann</a>&nbsp;');
    expect(await toField().inputValue()).toBe('ole@example.com, Anna Neumann <anna.neumann@example.com>');
    await closeComposer();
  }, 60_000);

  it('shows the next footer tip in the next composer', async () => {
    const tip = () => composer().locator('.compose-tip').textContent();
    const counter = () => page.evaluate(() => Number(localStorage.getItem('tarvik-mail.composeTip') ?? '0'));
    await signIn();
    const start = await counter();
    await openComposer();
    const first = await tip();
    await closeComposer();
    await openComposer();
    const second = await tip();
    await closeComposer();
    expect(first).not.toBe(second);
    expect([first, second].every((text) => (text ?? '').startsWith(' · '))).toBe(true);
    // One step per opened composer.
    expect(await counter()).toBe(start + 2);
  }, 60_000);

  it('shows a 1200 × 800 PNG put into a signature 300 px wide and stores it drawn at 600 px', async () => {
    await openComposer();
    await composer().getByRole('button', { name: 'Signatur: Büro – andere wählen' }).click();
    await composer().getByRole('menuitem', { name: 'Signaturen verwalten …' }).click();
    const manager = page.getByRole('dialog', { name: 'Signaturen' });
    const editor = manager.getByRole('textbox', { name: 'Signatur' });
    await editor.click();
    await editor.press('Control+End');
    await manager.getByLabel('Bild', { exact: true }).setInputFiles({ name: 'Firmenlogo.png', mimeType: 'image/png', buffer: solidPng(1200, 800) });
    const picture = editor.locator('img');
    await picture.waitFor();
    expect(await picture.evaluate((img) => [img.getAttribute('width'), img.getAttribute('height'), img.getAttribute('alt'), Math.round(img.getBoundingClientRect().width)])).toEqual([
      '300',
      '200',
      'Firmenlogo',
      300,
    ]);
    expect(pngSize((await picture.getAttribute('src'))!)).toEqual([600, 400]);

    // An unreadable file says so and inserts nothing.
    await manager.getByLabel('Bild', { exact: true }).setInputFiles({ name: 'kaputt.png', mimeType: 'image/png', buffer: Buffer.from('kein Bild') });
    await manager.getByText('Bild konnte nicht gelesen werden.').waitFor();
    expect(await editor.locator('img').count()).toBe(1);

    await manager.getByRole('button', { name: 'Speichern' }).click();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quorvel.signatureLibrary') ?? '{}').signatures[0].html as string);
    const src = /<img src="(data:image\/png;base64,[^"]+)"[^>]* width="300" height="200"/.exec(stored)?.[1];
    expect(src).toBeTruthy();
    expect(pngSize(src!)).toEqual([600, 400]);
    await closeComposer();
  }, 60_000);

  it('puts the less used tools behind "⋯" at phone width and follows the visual viewport', async () => {
    const rootVars = () =>
      page.evaluate(() => [document.documentElement.style.getPropertyValue('--vv-top'), document.documentElement.style.getPropertyValue('--vv-height')]);
    await signIn();
    await page.setViewportSize({ width: 400, height: 800 });
    try {
      // On phones the composer opens from the floating button.
      await page.getByRole('button', { name: 'Neue E-Mail', exact: true }).click();
      await toField().waitFor();
      const more = composer().getByRole('button', { name: 'Weitere Werkzeuge' });
      expect(await composer().getByRole('button', { name: /Bild einfügen/ }).count()).toBe(0);
      expect(await composer().getByRole('button', { name: /^Signatur: / }).count()).toBe(0);
      expect(await composer().getByRole('button', { name: /Anhängen/ }).count()).toBe(1);
      expect(await composer().locator('.compose-tip').count()).toBe(0);
      await more.click();
      await composer().getByRole('button', { name: /Bild einfügen/ }).waitFor();
      expect(await composer().getByRole('button', { name: /^Signatur: / }).count()).toBe(1);
      expect(await more.getAttribute('aria-expanded')).toBe('true');

      expect(await rootVars()).toEqual(['0px', '800px']);
      await page.setViewportSize({ width: 400, height: 520 });
      await expect.poll(rootVars, { timeout: 5000 }).toEqual(['0px', '520px']);
      const box = await composer().boundingBox();
      expect(box!.y + box!.height).toBeLessThanOrEqual(521);
      await closeComposer();
      expect(await rootVars()).toEqual(['', '']);
    } finally {
      await page.setViewportSize({ width: 1400, height: 900 });
    }
  }, 60_000);
});
