import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { UnsupportedError } from '../core/errors.ts';
import type { Services } from '../services/contracts.ts';
import { ConnectionCheckView } from './ConnectionCheckView.tsx';
import { CheckSkipped, connectionReport, redactDetail, runCheck, type CheckResult, type ConnectionCheck } from './connectionCheck.ts';
import { calendarRows, capabilityRows } from './ServerCapabilities.tsx';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('report redaction', () => {
  it.each([
    ['Authorization: Bearer eyJhbGciOi.abc.def failed', 'Authorization: Bearer *** failed'],
    ['GET /cb?code=4/0Ab&state=xyz', 'GET /cb?code=***&state=xyz'],
    ['https://api.example/x?Access_Token=abc123&page=2', 'https://api.example/x?Access_Token=***&page=2'],
    ['token=a refresh_token=b id_token=c key=d secret=e password=f Passwort=g session=h', 'token=*** refresh_token=*** id_token=*** key=*** secret=*** password=*** Passwort=*** session=***'],
    ['Authorization: Basic YW5uYTpnZWhlaW0=', 'Authorization: Basic ***'],
    ['https://anna:geheim@dav.example/cal', 'https://***@dav.example/cal'],
    ['Schlüssel sk-ant-api03-abcdefghijkl abgelehnt', 'Schlüssel sk-ant-api03-*** abgelehnt'],
    ['42 Ordner, Posteingang: 7 Mails', '42 Ordner, Posteingang: 7 Mails'],
  ])('%s', (detail, redacted) => expect(redactDetail(detail)).toBe(redacted));

  it('writes groups, symbols, redacted details and times', () => {
    const rows = [
      { group: 'Postfächer', name: 'anna@firma.example', state: 'ok' as const, result: { status: 'ok' as const, detail: 'x?token=geheim', ms: 12 } },
      { group: 'Gateway', name: 'gw.example', state: 'idle' as const },
    ];
    const text = connectionReport(rows, { version: '1.2.3', desktop: true, now: new Date(2026, 0, 2, 3, 4, 5) });
    const lines = text.split('\n');
    expect(lines[0]).toBe('quorvel.app 1.2.3 (Desktop-App) – Verbindungen prüfen');
    expect(lines[1]).toMatch(/ – 1 in Ordnung, 0 Fehler, 0 nicht verfügbar$/);
    expect(lines.slice(2)).toEqual(['', '[Postfächer]', '✓ anna@firma.example – x?token=*** (12 ms)', '', '[Gateway]', '– gw.example – Noch nicht geprüft']);
  });
});

function check(id: string, run: () => Promise<CheckResult>): ConnectionCheck {
  return { id, group: 'Postfächer', name: id, run };
}

const answer = (detail: string): CheckResult => ({ status: 'ok', detail, ms: 0 });

describe('running a check', () => {
  it.each<[string, () => Promise<CheckResult>, string, string]>([
    ['an unsupported feature', () => Promise.reject(new UnsupportedError('x')), 'skip', 'Nicht verfügbar'],
    ['a consent still missing', () => Promise.reject(Object.assign(new Error('x'), { name: 'ConsentRequiredError' })), 'skip', 'Noch nicht freigegeben – wird beim ersten Öffnen der Funktion angefragt'],
    ['an expired sign-in', () => Promise.reject(Object.assign(new Error('x'), { name: 'AuthRenewalRequiredError' })), 'fail', 'Anmeldung abgelaufen – bitte neu anmelden'],
    ['any other error', () => Promise.reject(new Error('Server weg')), 'fail', 'Server weg'],
    ['a skip of the check itself', () => Promise.reject(new CheckSkipped('Keine Firmenrichtlinie hinterlegt')), 'skip', 'Keine Firmenrichtlinie hinterlegt'],
  ])('maps %s', async (_name, run, status, detail) => {
    expect(await runCheck(check('a', run))).toMatchObject({ status, detail });
  });

  it('fails after 20 seconds without an answer and hands the late answer on', async () => {
    vi.useFakeTimers();
    let finish!: (result: CheckResult) => void;
    const late = vi.fn();
    const pending = runCheck(check('a', () => new Promise((resolve) => (finish = resolve))), { onLate: late });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await pending).toMatchObject({ status: 'fail', detail: 'Keine Antwort innerhalb von 20 Sekunden' });
    finish(answer('spät'));
    await vi.advanceTimersByTimeAsync(0);
    expect(late).toHaveBeenCalledWith(expect.objectContaining({ detail: 'spät' }));
  });
});

describe('the connection check view', () => {
  const services = {} as Services;

  it('runs at most three at once, lets the others go on past a silent one, and keeps the newer run', async () => {
    vi.useFakeTimers();
    let running = 0;
    let most = 0;
    const slow = new Map<string, (r: CheckResult) => void>();
    const quick = (id: string) =>
      check(id, async () => {
        running++;
        most = Math.max(most, running);
        await new Promise((resolve) => setTimeout(resolve, 10));
        running--;
        return answer(id + ' ok');
      });
    let firstRun = true;
    const silent = check('still', () => {
      const first = firstRun;
      firstRun = false;
      return new Promise<CheckResult>((resolve) => slow.set(first ? 'first' : 'second', resolve));
    });
    const checks = [silent, quick('a'), quick('b'), quick('c'), quick('d')];
    render(<ConnectionCheckView services={services} checks={checks} />);
    expect(screen.getByText('Jeder Dienst wird nur gelesen – es wird nichts geändert.')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText('Alle prüfen'));
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(most).toBeLessThanOrEqual(2);
    expect(document.querySelector('[data-check="d"]')?.getAttribute('data-state')).toBe('ok');
    const rerun = document.querySelector('[data-check="still"] button') as HTMLButtonElement;
    expect(rerun.disabled).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20_000);
    });
    expect(document.querySelector('[data-check="still"]')?.textContent).toContain('Keine Antwort innerhalb von 20 Sekunden');
    await act(async () => {
      fireEvent.click(rerun);
      await vi.advanceTimersByTimeAsync(0);
    });
    await act(async () => {
      slow.get('second')!(answer('zweite Antwort'));
      await vi.advanceTimersByTimeAsync(0);
      slow.get('first')!(answer('erste Antwort'));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(document.querySelector('[data-check="still"]')?.textContent).toContain('zweite Antwort');
    expect(screen.getByRole('status').textContent).toMatch(/^5 in Ordnung, 0 Fehler, 0 nicht verfügbar · /);
  });

  it('shows the report in a text field when the clipboard refuses', async () => {
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new Error('nein')) } });
    render(<ConnectionCheckView services={services} checks={[check('a', async () => answer('Bearer abc'))]} />);
    await act(async () => {
      fireEvent.click(screen.getByText('Alle prüfen'));
    });
    await act(async () => {
      fireEvent.click(screen.getByText('Ergebnis kopieren'));
    });
    expect(screen.getByText('Kopieren wurde vom Browser nicht erlaubt – bitte den Text unten markieren und kopieren.')).toBeTruthy();
    expect((document.querySelector('textarea') as HTMLTextAreaElement).value).toContain('✓ a – Bearer *** (');
  });
});

describe('server capabilities', () => {
  const states = (input: Parameters<typeof capabilityRows>[0]) => capabilityRows(input).map((r) => [r.id, r.state, r.detail]);

  it('says "unknown" before the answer and names the missing standards', () => {
    expect(states({ sharing: undefined, sieve: undefined }).map((r) => r[1])).toEqual(['unknown', 'unknown', 'unknown', 'unknown']);
    expect(states({ sharing: null, sieve: [] })).toEqual([
      ['sharedFolders', 'no', 'IMAP NAMESPACE (RFC 2342)'],
      ['shareFolders', 'no', 'IMAP ACL (RFC 4314)'],
      ['vacation', 'no', 'Sieve „vacation“ (RFC 5230)'],
      ['rules', 'no', 'Sieve „fileinto“ (RFC 5228) über ManageSieve'],
    ]);
  });

  it('counts shared folders by owner and tells where to find the features', () => {
    const sharing = {
      acl: true,
      namespaces: { other: [{ prefix: 'shared/', delimiter: '/' }] },
      folders: [
        { kind: 'other', owner: 'bob' },
        { kind: 'other', owner: 'bob' },
        { kind: 'shared', owner: 'Team' },
      ],
    };
    expect(states({ sharing, sieve: ['Vacation', 'fileinto'] })).toEqual([
      ['sharedFolders', 'yes', '3 Ordner von 2 Personen bzw. Bereichen – in der Ordnerleiste unter „Freigegeben von …“'],
      ['shareFolders', 'yes', 'Rechtsklick auf einen Ordner › „Freigeben …“ (Lesen, Lesen und Schreiben, Verwalten)'],
      ['vacation', 'yes', 'Einstellungen › E-Mail › Abwesenheitsnotiz – läuft auch, wenn die App geschlossen ist'],
      ['rules', 'yes', 'Übernommene Regeln laufen auf dem Server (Sieve)'],
    ]);
    expect(states({ sharing: { ...sharing, folders: [] }, sieve: [] })[0]![2]).toBe('Möglich (IMAP NAMESPACE) – für Sie ist noch nichts freigegeben');
  });

  it('gives the calendar server its five rows from the stored check, unknown before one, and one row without a server', () => {
    expect(calendarRows(null).map((r) => [r.id, r.state, r.detail])).toEqual([
      ['freeBusy', 'no', 'Kein Kalender-Server verbunden – Einstellungen › Kalender › „Firmen-Groupware (EU)“'],
    ]);
    expect(calendarRows({}).map((r) => r.state)).toEqual(['unknown', 'unknown', 'unknown', 'unknown', 'unknown']);
    const features = { freeBusy: true, autoSchedule: false, rooms: true, directory: false, sharing: true };
    expect(calendarRows({ features }).map((r) => [r.id, r.state, r.detail])).toEqual([
      ['freeBusy', 'yes', 'Im Termin › „Terminplanung“'],
      ['invites', 'no', 'Ohne diese Fähigkeit bekommen Teilnehmende keine Einladung vom Server – bitte selbst Bescheid geben'],
      ['rooms', 'yes', 'Im Termin › „Raum suchen“'],
      ['directory', 'no', 'principal-property-search bzw. CardDAV-Verzeichnis (RFC 3744, RFC 6352)'],
      ['calendarSharing', 'yes', 'Kalender › Rechtsklick auf den Kalender › „Freigeben …“; „Kalender öffnen“'],
    ]);
  });
});
