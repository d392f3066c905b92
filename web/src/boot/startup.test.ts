import { afterEach, describe, expect, it, vi } from 'vitest';
import { publicRoute, runStartupTasks, storeBookingInvite, withTimeout } from './startup.ts';

const ID = 'abcdefghij0123456789';
const HEX24 = '0123456789abcdef01234567';

describe('public paths', () => {
  it.each([
    ['/buchen/' + ID, { kind: 'booking', booking: { id: ID } }],
    ['/buchen/' + ID + '/', { kind: 'booking', booking: { id: ID } }],
    ['/buchen/' + ID + '/beratung', { kind: 'booking', booking: { id: ID, type: 'beratung' } }],
    ['/buchen/' + ID + '/beratung/mit/anna-m/', { kind: 'booking', booking: { id: ID, type: 'beratung', person: 'anna-m' } }],
    // A person's link without a type; a broken deep link still shows the whole page.
    ['/buchen/' + ID + '/mit/anna-m', { kind: 'booking', booking: { id: ID, person: 'anna-m' } }],
    ['/buchen/' + ID + '/beratung/mit', { kind: 'booking', booking: { id: ID, type: 'beratung' } }],
    ['/buchen/' + ID + '/beratung/bei/anna', { kind: 'booking', booking: { id: ID } }],
    // Not booking paths: the application boots.
    ['/buchen/kurz', null],
    ['/buchen/' + 'a'.repeat(41), null],
    ['/buchen/ABCDEFGHIJ0123456789', null],
    ['/buchen/' + ID + '/Beratung', null],
    ['/buchen/einbetten.js', null],
    // A segment that is not valid percent-encoding.
    ['/buchen/' + ID + '/%E0%A4%A', null],
    ['/buchen/' + ID + '/a/mit/b/c', null],
    ['/umfrage/' + HEX24, { kind: 'poll', id: HEX24 }],
    ['/umfrage/' + HEX24 + '/', { kind: 'poll', id: HEX24 }],
    ['/umfrage/' + HEX24.slice(1), null],
    ['/umfrage/' + HEX24 + '8', null],
    ['/umfrage/' + HEX24.toUpperCase(), null],
    ['/umfrage/' + HEX24.slice(0, 23) + 'g', null],
    ['/umfrage/' + HEX24 + '/mehr', null],
    ['/', null],
    ['/irgendwas', null],
  ])('%s', (path, expected) => {
    expect(publicRoute(path)).toEqual(expected);
  });
});

describe('start-up tasks', () => {
  afterEach(() => vi.useRealTimers());

  it('withTimeout rejects with "<name>: Zeitüberschreitung" after the limit and passes outcomes through', async () => {
    vi.useFakeTimers();
    const slow = withTimeout(new Promise<void>(() => undefined), 8000, 'Sprache');
    const caught = slow.catch((err: Error) => err.message);
    await vi.advanceTimersByTimeAsync(7999);
    await vi.advanceTimersByTimeAsync(1);
    expect(await caught).toBe('Sprache: Zeitüberschreitung');
    await expect(withTimeout(Promise.resolve(5), 10, 'x')).resolves.toBe(5);
    await expect(withTimeout(Promise.reject(new Error('kaputt')), 10, 'x')).rejects.toThrow('kaputt');
  });

  it('a booking path loads only the language; others both; failures are logged and the boot goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const tasks = { loadSecrets: vi.fn(async () => undefined), loadLanguage: vi.fn(async () => undefined) };
    await runStartupTasks('/buchen/kein-pfad', tasks);
    expect(tasks.loadSecrets).not.toHaveBeenCalled();
    expect(tasks.loadLanguage).toHaveBeenCalledTimes(1);

    tasks.loadSecrets.mockRejectedValueOnce(new Error('gesperrt'));
    await runStartupTasks('/', tasks);
    expect(tasks.loadSecrets).toHaveBeenCalledTimes(1);
    expect(tasks.loadLanguage).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledWith('Start:', expect.objectContaining({ message: 'gesperrt' }));
  });

  it('a task that never settles holds the boot 8 s at most', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    let done = false;
    void runStartupTasks('/', { loadSecrets: () => new Promise(() => undefined), loadLanguage: async () => undefined }).then(
      () => (done = true),
    );
    await vi.advanceTimersByTimeAsync(7999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });

  it('keeps the booking member code for the booking views', () => {
    sessionStorage.clear();
    storeBookingInvite('?buchung-mitglied=m-42&x=1');
    expect(sessionStorage.getItem('qvl-device.booking-invite')).toBe('m-42');
    sessionStorage.clear();
    storeBookingInvite('?x=1');
    expect(sessionStorage.getItem('qvl-device.booking-invite')).toBeNull();
  });
});
