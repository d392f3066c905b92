import { beforeEach, describe, expect, it } from 'vitest';
import type { Services } from '../services/contracts.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';
import {
  aiLabelsState,
  enableAiLabels,
  labelBudget,
  labelEligible,
  labelTitle,
  parseAiLabels,
  runAiLabels,
  setAiLabels,
  type AiLabelsDeps,
} from './aiLabels.ts';

const NOW = Date.UTC(2026, 2, 12, 12);
const HOUR = 3600_000;
const ACCOUNT = 'acc';
const LABELS = [
  { id: 'a', name: 'Bewerbung', description: 'Bewerbungen' },
  { id: 'b', name: 'Beschwerde', description: '' },
];

function mail(n: number, extra: Partial<MailMessage> = {}): MailMessage {
  return {
    id: 'm' + n,
    accountId: ACCOUNT,
    remoteId: 'r' + n,
    folderId: 'inbox',
    conversationId: 'c' + n,
    subject: 'Betreff ' + n,
    from: { name: 'Absender ' + n, address: `a${n}@example.org` },
    to: [],
    cc: [],
    receivedAt: new Date(NOW - n * 60_000).toISOString(),
    preview: 'Vorschau ' + n,
    isRead: false,
    isFlagged: false,
    hasAttachments: false,
    ...extra,
  };
}

/** A mailbox in memory with the few calls a run makes. */
function mailbox(messages: MailMessage[], files: Record<string, string[]> = {}) {
  const rows = new Map(messages.map((m) => [m.id, m]));
  const folders: MailFolder[] = [{ id: 'inbox', accountId: ACCOUNT, role: 'inbox', name: 'Posteingang' } as MailFolder];
  const services = {
    account: { id: ACCOUNT, address: 'me@example.org' },
    db: {
      getFolders: async () => folders,
      listMessages: async (id: string) => [...rows.values()].filter((m) => m.folderId === id),
      messages: { bulkGet: async (ids: string[]) => ids.map((id) => rows.get(id)) },
      attachmentScans: { where: () => ({ anyOf: () => ({ primaryKeys: async () => Object.keys(files) }) }) },
      attachmentIndex: {
        where: () => ({
          anyOf: (ids: string[]) => ({ toArray: async () => ids.flatMap((id) => (files[id] ?? []).map((name) => ({ messageId: id, name }))) }),
        }),
      },
    },
    engine: {
      listAttachments: async (m: MailMessage) => {
        if (m.subject === 'offline') throw new Error('nicht erreichbar');
        return [{ name: m.id === 'm9' ? 'smime.p7m' : 'brief.pdf' }];
      },
      updateCategories: async (m: MailMessage, change: (list: string[]) => string[]) => {
        const row = rows.get(m.id)!;
        row.categories = change(row.categories ?? []);
        return row.categories;
      },
    },
  } as unknown as Services;
  return { services, rows };
}

function model(answer: (prompt: string) => string, at = NOW) {
  const prompts: string[] = [];
  const deps: AiLabelsDeps = {
    classify: async (prompt) => {
      prompts.push(prompt);
      return answer(prompt);
    },
    enabled: () => true,
    online: () => true,
    now: () => at,
  };
  return { deps, prompts };
}

const mailsIn = (prompt: string) => [...prompt.matchAll(/<mail nr="\d+">\nVon: [^\n]* (\S+@\S+)/g)].map((m) => m[1]);

beforeEach(() => {
  localStorage.clear();
  window.dispatchEvent(new Event('quorvel:settings-live'));
  setAiLabels(ACCOUNT, LABELS);
  enableAiLabels(ACCOUNT, true, NOW - 10 * HOUR);
});

describe('the budget', () => {
  it.each([
    ['no runs', [], 20],
    ['six runs in the last hour', Array.from({ length: 6 }, (_, i) => ({ at: NOW - i * 5 * 60_000, mails: 1 })), 0],
    ['five runs in the last hour', Array.from({ length: 5 }, (_, i) => ({ at: NOW - i * 5 * 60_000, mails: 1 })), 20],
    ['190 mails today', [{ at: NOW - 5 * HOUR, mails: 190 }], 10],
    ['200 mails today', [{ at: NOW - 5 * HOUR, mails: 200 }], 0],
    ['200 mails yesterday', [{ at: NOW - 25 * HOUR, mails: 200 }], 20],
  ])('%s → %d', (_name, runs, budget) => {
    expect(labelBudget(runs, NOW)).toBe(budget);
  });
});

describe('what may go to the model', () => {
  it.each([
    ['a plain mail', {}, [], true],
    ['an S/MIME attachment', {}, ['smime.p7m'], false],
    ['a signature file', {}, ['SMIME.P7S'], false],
    ['a PGP file', {}, ['nachricht.asc'], false],
    ['the own address', { from: { name: '', address: 'ME@example.org' } }, [], false],
    ['no sender', { from: { name: 'X', address: '' } }, [], false],
    ['a PGP block in the preview', { preview: '-----BEGIN PGP MESSAGE----- hQ' }, [], false],
    ['an encrypted note in the subject', { subject: 'S/MIME verschlüsselt' }, [], false],
  ])('%s → %s', (_name, extra, files, eligible) => {
    expect(labelEligible(mail(1, extra as Partial<MailMessage>), files, 'me@example.org')).toBe(eligible);
  });
});

describe('the model answer', () => {
  it('keeps known labels, the first entry per mail and numbers in range; a numeric text counts', () => {
    const answer = JSON.stringify({
      results: [
        { nr: '1', label: 'bewerbung', reason: 'Lebenslauf im Anhang' },
        { nr: 1, label: 'Beschwerde', reason: 'zweiter Eintrag' },
        { nr: 2, label: 'Rechnung', reason: 'keine Kategorie' },
        { nr: 3, label: null, reason: '' },
        { nr: 7, label: 'Bewerbung' },
        { nr: 1.5, label: 'Bewerbung' },
      ],
    });
    expect([...parseAiLabels(answer, LABELS, 3)!]).toEqual([
      [0, { label: 'Bewerbung', reason: 'Lebenslauf im Anhang' }],
      [2, { label: null, reason: '' }],
    ]);
  });

  it.each([['kein JSON'], ['{"results": "x"}'], ['{"results": []}']])('%s is unreadable', (answer) => {
    expect(parseAiLabels(answer, LABELS, 2)).toBeUndefined();
  });
});

describe('a run', () => {
  it('sends the newest 20 of 35 eligible mails; the rest waits for the next run', async () => {
    const { services } = mailbox(Array.from({ length: 35 }, (_, i) => mail(i + 1)));
    const first = model(() => '{"results": []}');
    await runAiLabels(services, first.deps, true);
    expect(mailsIn(first.prompts[0]!)).toEqual(Array.from({ length: 20 }, (_, i) => `a${i + 1}@example.org`));
    const second = model(() => '{"results": []}', NOW + 2 * 60_000);
    await runAiLabels(services, second.deps, true);
    expect(mailsIn(second.prompts[0]!)).toHaveLength(15);
  });

  it('sends nothing on the seventh run within an hour', async () => {
    const { services, rows } = mailbox([]);
    const sentPerRun: number[] = [];
    for (let run = 0; run < 7; run++) {
      // One new mail per run: each run has something to send.
      rows.set('m' + (run + 1), mail(run + 1));
      const { deps, prompts } = model(() => '{"results": []}', NOW + run * 61_000);
      await runAiLabels(services, deps);
      sentPerRun.push(prompts.length);
    }
    expect(sentPerRun).toEqual([1, 1, 1, 1, 1, 1, 0]);
  });

  it('never sends an encrypted mail and never tries it again', async () => {
    const { services } = mailbox([mail(1), mail(2)], { m2: ['smime.p7m'] });
    const first = model(() => '{"results": [{"nr": 1, "label": null, "reason": ""}]}');
    await runAiLabels(services, first.deps, true);
    expect(mailsIn(first.prompts[0]!)).toEqual(['a1@example.org']);
    expect(aiLabelsState(ACCOUNT).sent).toEqual(['m2', 'm1']);
    const second = model(() => '{}', NOW + 2 * 60_000);
    await runAiLabels(services, second.deps, true);
    expect(second.prompts).toEqual([]);
  });

  it('asks for the attachments the index has not scanned, and waits when it cannot', async () => {
    const { services } = mailbox([mail(1, { hasAttachments: true }), mail(9, { hasAttachments: true }), mail(3, { hasAttachments: true, subject: 'offline' })]);
    const run = model(() => '{"results": []}');
    await runAiLabels(services, run.deps, true);
    expect(mailsIn(run.prompts[0]!)).toEqual(['a1@example.org']);
    expect(aiLabelsState(ACCOUNT).sent).toEqual(['m9', 'm1']);
  });

  it('labels through the engine, records the reason and learns from a changed or removed chip', async () => {
    const { services, rows } = mailbox([mail(1), mail(2)]);
    const first = model(() => JSON.stringify({ results: [{ nr: 1, label: 'Bewerbung', reason: 'Lebenslauf' }, { nr: 2, label: 'Bewerbung', reason: 'Anschreiben' }] }));
    expect(await runAiLabels(services, first.deps, true)).toBe(2);
    expect(rows.get('m1')!.categories).toEqual(['Bewerbung']);
    expect(labelTitle(rows.get('m1')!, 'Bewerbung', 'Begründung der KI')).toBe('Bewerbung – Begründung der KI: Lebenslauf');
    expect(labelTitle(rows.get('m1')!, 'Beschwerde', 'Begründung der KI')).toBe('Beschwerde');

    rows.get('m1')!.categories = ['Beschwerde'];
    rows.get('m2')!.categories = [];
    rows.set('m3', mail(3, { receivedAt: new Date(NOW + 60_000).toISOString() }));
    const second = model(() => '{"results": []}', NOW + 2 * 60_000);
    await runAiLabels(services, second.deps, true);
    expect(second.prompts[0]).toContain('- Von: a1@example.org | Betreff: Betreff 1 → "Beschwerde"');
    expect(second.prompts[0]).toContain('- Von: a2@example.org | Betreff: Betreff 2 → null');
    expect(aiLabelsState(ACCOUNT).examples.map((e) => e.label).sort()).toEqual(['', 'Beschwerde']);
    expect(aiLabelsState(ACCOUNT).lastError).toBe('unreadable');
  });

  it('leaves mails older than switching on alone, and keeps the first enabledAt while it stays on', async () => {
    enableAiLabels(ACCOUNT, true, NOW);
    expect(aiLabelsState(ACCOUNT).enabledAt).toBe(NOW - 10 * HOUR);
    enableAiLabels(ACCOUNT, false, NOW);
    enableAiLabels(ACCOUNT, true, NOW - 5 * 60_000);
    const { services } = mailbox([mail(1), mail(10)]);
    const run = model(() => '{"results": []}');
    await runAiLabels(services, run.deps, true);
    expect(mailsIn(run.prompts[0]!)).toEqual(['a1@example.org']);
  });
});
