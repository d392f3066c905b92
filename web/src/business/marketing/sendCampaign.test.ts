import { describe, expect, it } from 'vitest';
import { memoryDatabase } from '../../store/testing/index.ts';
import type { ComposedMail } from '../../store/types.ts';
import type { Campaign, MarketingList } from './campaignModel.ts';
import { markSentTo, saveCampaign, sentInLastDay } from './marketingStore.ts';
import { sendCampaign, type SendCampaignOptions } from './sendCampaign.ts';

const IMPRINT = 'Muster GmbH, Hauptstraße 1, 12345 Velbrück, Telefon 0123';

function people(n: number): MarketingList {
  return {
    id: 'l1',
    name: 'Kunden',
    createdAt: '2026-01-01T00:00:00.000Z',
    consent: { basis: 'optin', confirmedAt: '2026-01-01T00:00:00.000Z' },
    recipients: Array.from({ length: n }, (_, i) => ({ email: `p${i}@example.org`, firstName: `P${i}` })),
  };
}

/** An engine that keeps every mail handed to it; `failAt` makes the n-th hand-over fail. */
function fakeEngine(failAt?: number) {
  const sent: ComposedMail[] = [];
  let calls = 0;
  return {
    sent,
    send: async (_account: string, mail: ComposedMail, options?: { undoSeconds?: number; crmAutoLog?: boolean }) => {
      calls += 1;
      if (calls === failAt) throw new Error('Verbindung unterbrochen');
      expect(options).toEqual({ undoSeconds: 0 });
      sent.push(mail);
      return { undo: async () => undefined };
    },
  };
}

const campaignRow = (): Campaign => ({
  id: 'c1', name: 'Juni', subject: 'Hallo {Vorname}', bodyHtml: '<p>Hallo {Vorname}, Neuigkeiten.</p>', listId: 'l1', status: 'paused', createdAt: '2026-01-01T00:00:00.000Z',
});

/** One run as the editor starts it: the stored sentTo as alreadySent, each address claimed before the hand-over. */
async function run(db: ReturnType<typeof memoryDatabase>, engine: ReturnType<typeof fakeEngine>, list: MarketingList, extra: Partial<SendCampaignOptions> = {}) {
  const row = (await db.campaigns.get('c1')) as unknown as Campaign;
  return sendCampaign({
    engine,
    accountId: 'a1',
    senderAddress: 'me@example.org',
    campaign: row,
    list,
    suppressed: new Set(),
    imprint: IMPRINT,
    alreadySent: row.sentTo ?? [],
    claim: (address) => markSentTo(db, 'c1', address, true),
    release: (address) => markSentTo(db, 'c1', address, false),
    sleep: async () => undefined,
    ...extra,
  });
}

const addresses = (engine: ReturnType<typeof fakeEngine>) => engine.sent.map((mail) => (mail.to as { address: string }[])[0]!.address);
const sentTo = async (db: ReturnType<typeof memoryDatabase>) => ((await db.campaigns.get('c1')) as unknown as Campaign).sentTo ?? [];

describe('sendCampaign', () => {
  it('stops 600 recipients on IMAP at the 500 limit and the next run sends the 100 left', async () => {
    const db = memoryDatabase();
    await saveCampaign(db, campaignRow());
    const engine = fakeEngine();
    const first = await run(db, engine, people(600), { maxToSend: 500 });
    expect(first).toEqual({ recipients: 600, sent: 500, suppressed: 0, stopped: true });
    expect(await sentTo(db)).toHaveLength(500);
    expect(await sentInLastDay(db)).toBe(500);
    const second = await run(db, engine, people(600), { maxToSend: 500 });
    expect(second).toEqual({ recipients: 600, sent: 600, suppressed: 0, stopped: false });
    expect(new Set(addresses(engine)).size).toBe(600);
    expect(engine.sent).toHaveLength(600);
  });

  it('skips an address suppressed while paused, and "Anhalten" then "Fortsetzen" sends nobody twice', async () => {
    const db = memoryDatabase();
    await saveCampaign(db, campaignRow());
    const engine = fakeEngine();
    let handed = 0;
    const first = await run(db, engine, people(5), { shouldStop: () => handed >= 2, onSent: () => (handed += 1) });
    expect(first.stopped).toBe(true);
    expect(addresses(engine)).toEqual(['p0@example.org', 'p1@example.org']);
    const second = await run(db, engine, people(5), { suppressed: new Set(['p3@example.org']) });
    expect(second).toEqual({ recipients: 5, sent: 4, suppressed: 1, stopped: false });
    expect(addresses(engine)).toEqual(['p0@example.org', 'p1@example.org', 'p2@example.org', 'p4@example.org']);
  });

  it('a hand-over that fails stops the run, keeps what went out and gives the failed address back', async () => {
    const db = memoryDatabase();
    await saveCampaign(db, campaignRow());
    const failing = fakeEngine(3);
    await expect(run(db, failing, people(4))).rejects.toThrow('Verbindung unterbrochen');
    expect(await sentTo(db)).toEqual(['p0@example.org', 'p1@example.org']);
    const engine = fakeEngine();
    await run(db, engine, people(4));
    expect(addresses(engine)).toEqual(['p2@example.org', 'p3@example.org']);
  });

  it('a reload between the claim and the hand-over never sends that address again', async () => {
    const db = memoryDatabase();
    await saveCampaign(db, campaignRow());
    // The page died after the address was recorded: the next run leaves it out.
    await markSentTo(db, 'c1', 'p0@example.org', true);
    const engine = fakeEngine();
    const result = await run(db, engine, people(2));
    expect(addresses(engine)).toEqual(['p1@example.org']);
    expect(result.sent).toBe(2);
  });

  it('fills each mail for its recipient, escapes names in the HTML and appends the footer', async () => {
    const db = memoryDatabase();
    await saveCampaign(db, campaignRow());
    const engine = fakeEngine();
    const list: MarketingList = { ...people(0), recipients: [{ email: 'EVIL@example.org', firstName: '<img src=x onerror=alert(1)>' }, { email: 'kaputt' }] };
    const result = await run(db, engine, list);
    expect(result).toEqual({ recipients: 1, sent: 1, suppressed: 0, stopped: false });
    const mail = engine.sent[0]!;
    expect(mail.to).toEqual([{ name: '<img src=x onerror=alert(1)>', address: 'evil@example.org' }]);
    expect(mail.subject).toBe('Hallo <img src=x onerror=alert(1)>');
    expect(mail.bodyHtml).toContain('Hallo &lt;img src=x onerror=alert(1)&gt;');
    expect(mail.bodyHtml).not.toContain('<img');
    expect(mail.bodyHtml).toContain('mailto:me@example.org?subject=Abmelden%20vom%20Newsletter%3A%20Kunden');
    expect(mail.bodyHtml).toContain('12345 Velbrück');
    expect(mail.body).toContain('Vom Newsletter abmelden');
  });
});
