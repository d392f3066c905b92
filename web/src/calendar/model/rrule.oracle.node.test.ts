// @vitest-environment node
// Debian's own python3, which has python3-dateutil and python3-vobject.
// expandRrule against python3-dateutil over a generated table of rules and
// windows: positions, negative weekdays, month ends, BYSETPOS, the three
// UNTIL forms, COUNT and windows years after the start (the skip-ahead).
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';
import { expandRrule, parseRrule } from './rrule.ts';

const ORACLE = join(dirname(fileURLToPath(import.meta.url)), '../../../../tests/fixtures/calendar/rrule_oracle.py');
const DAY = 86_400_000;

/** A small deterministic generator, so a failure names a case that comes back. */
function random(seed: number) {
  let state = seed >>> 0;
  return {
    // mulberry32
    int(n: number): number {
      state = (state + 0x6d2b79f5) >>> 0;
      let t = state;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4_294_967_296) * n);
    },
    pick<T>(list: readonly T[]): T {
      return list[this.int(list.length)]!;
    },
  };
}

const DAYS = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'];
const stamp = (ms: number) => new Date(ms).toISOString().slice(0, 19);
const digits = (ms: number) => stamp(ms).replace(/[-:]/g, '');

interface Case {
  rule: string;
  anchor: string;
  from: string;
  to: string;
}

function makeCases(count: number): Case[] {
  const r = random(20_250_106);
  const cases: Case[] = [];
  for (let i = 0; i < count; i++) {
    const freq = r.pick(['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY'] as const);
    const parts = [`FREQ=${freq}`];
    if (r.int(2)) parts.push(`INTERVAL=${1 + r.int(3)}`);
    const positional = freq === 'MONTHLY' || freq === 'YEARLY';
    const shape = r.int(6);
    let byMonth = freq === 'YEARLY' && r.int(2) ? [1 + r.int(12)] : [];
    if (shape === 1 || (shape === 2 && !positional)) {
      const days = [...new Set([r.pick(DAYS), r.pick(DAYS), r.pick(DAYS)])];
      parts.push('BYDAY=' + days.join(','));
    } else if (shape === 2) {
      parts.push('BYDAY=' + r.pick(['1', '2', '-1', '-2', '3', '4', '5']) + r.pick(DAYS));
    } else if (shape === 3 && freq !== 'WEEKLY') {
      parts.push('BYMONTHDAY=' + [...new Set([r.pick([1, 15, 28, 29, 30, 31, -1, -2]), r.pick([31, -1, 10])])].join(','));
      if (freq === 'YEARLY' && byMonth.length === 0) byMonth = [1 + r.int(12)];
    } else if (shape === 4) {
      parts.push('BYDAY=MO,TU,WE,TH,FR', 'BYSETPOS=' + r.pick(['1', '-1', '2', '1,-1', '-2']));
      if (freq === 'DAILY' || freq === 'WEEKLY') parts.pop();
    }
    if (freq !== 'YEARLY' && r.int(5) === 0) byMonth = [1 + r.int(12), 1 + r.int(12)];
    if (byMonth.length > 0) parts.push('BYMONTH=' + [...new Set(byMonth)].join(','));
    if (r.int(4) === 0) parts.push('WKST=' + r.pick(['SU', 'MO', 'WE']));

    const anchor = Date.UTC(2012 + r.int(10), r.int(12), 1 + r.int(28), r.int(24), r.pick([0, 15, 30]));
    const end = r.int(5);
    const span = freq === 'DAILY' ? 200 : freq === 'WEEKLY' ? 900 : 4000;
    const untilAt = anchor + (30 + r.int(span)) * DAY + r.int(DAY);
    if (end === 1) parts.push(`COUNT=${1 + r.int(40)}`);
    if (end === 2) parts.push('UNTIL=' + digits(untilAt).slice(0, 8));
    if (end === 3) parts.push('UNTIL=' + digits(untilAt) + 'Z');
    if (end === 4) parts.push('UNTIL=' + digits(untilAt));

    const far = end === 0 && r.int(2) === 0;
    const from = anchor + (far ? 2000 + r.int(2000) : r.int(200)) * DAY + r.int(DAY);
    const length = (freq === 'DAILY' ? 20 + r.int(300) : 60 + r.int(900)) * DAY;
    cases.push({ rule: parts.join(';'), anchor: stamp(anchor), from: stamp(from), to: stamp(from + length) });
  }
  return cases;
}

it('lists the same occurrences as python3-dateutil', () => {
  const cases = makeCases(400);
  const run = spawnSync('/usr/bin/python3', [ORACLE], { input: JSON.stringify(cases), encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  expect(run.stderr).toBe('');
  const answers = JSON.parse(run.stdout) as { start: string | null; occurrences: string[] }[];
  expect(answers).toHaveLength(cases.length);
  let compared = 0;
  const wrong: string[] = [];
  cases.forEach((entry, index) => {
    const answer = answers[index]!;
    if (answer.start === null) return;
    const rule = parseRrule(entry.rule)!;
    const found = expandRrule(rule, {
      startWall: Date.parse(answer.start + 'Z'),
      toUtc: (wall) => wall,
      durationMs: 1,
      fromMs: Date.parse(entry.from + 'Z'),
      toMs: Date.parse(entry.to + 'Z'),
      maxResults: 5000,
    }).map(stamp);
    compared += 1;
    if (JSON.stringify(found) !== JSON.stringify(answer.occurrences)) {
      wrong.push(`${entry.rule} from ${answer.start} in ${entry.from}..${entry.to}: ${found.length} vs ${answer.occurrences.length}`);
    }
  });
  expect(wrong).toEqual([]);
  expect(compared).toBeGreaterThan(300);
});
