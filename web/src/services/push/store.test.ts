import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { pushTag } from './tag.ts';

type Store = typeof import('./store.ts');

async function fresh(): Promise<Store> {
  vi.resetModules();
  const secrets = await import('../../core/secrets.ts');
  await secrets.loadSecrets();
  return import('./store.ts');
}

function allPlainText(): string {
  return Array.from({ length: localStorage.length }, (_, i) => {
    const name = localStorage.key(i)!;
    return name.startsWith('tarvik-mail.secrets') ? '' : `${name}=${localStorage.getItem(name)}`;
  }).join('\n');
}

beforeEach(() => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
});

describe('push records', () => {
  it('keeps secrets, clientState and the private key out of the plain records and joins them back', async () => {
    const store = await fresh();
    const changed = vi.fn();
    window.addEventListener(store.PUSH_EVENT, changed);
    store.saveMailRecord('Anna@Example.org', {
      group: '0123456789abcdef0123456789abcdef',
      secret: 'GROUP-SECRET-1',
      clientState: 'CLIENT-STATE-2',
      notifyUrl: 'https://gw.example/v1/pushgraph',
      lifecycleUrl: 'https://gw.example/v1/pushlifecycle',
      subs: [{ id: 's1', rich: true, exp: 1_900_000_000 }],
      created: 1,
      certId: 'qvl-2026-12-16-000102030405',
      certificate: 'CERT',
      key: 'PRIVATE-KEY-3',
    });
    const device = store.readPushDevice();
    device.own['anna@example.org'] = { group: '0123456789abcdef0123456789abcdef', secret: 'OWN-SECRET-4', subs: ['s1'] };
    device.webex = { group: 'f'.repeat(32), secret: 'WEBEX-SECRET-5', webhookSecret: 'HOOK-SECRET-6', targetUrl: 'https://gw.example/v1/pushwebex?g=' + 'f'.repeat(32), owner: 'p1' };
    store.writePushDevice(device);
    await new Promise((r) => setTimeout(r, 50));
    const plain = allPlainText();
    for (const secret of ['GROUP-SECRET-1', 'CLIENT-STATE-2', 'PRIVATE-KEY-3', 'OWN-SECRET-4', 'WEBEX-SECRET-5', 'HOOK-SECRET-6']) expect(plain).not.toContain(secret);
    expect(plain).toContain('"subs":[{"id":"s1","rich":true,"exp":1900000000}]');
    expect(changed).toHaveBeenCalled();

    const again = await fresh();
    const record = again.mailRecords()['anna@example.org']!;
    expect([record.secret, record.clientState, record.key]).toEqual(['GROUP-SECRET-1', 'CLIENT-STATE-2', 'PRIVATE-KEY-3']);
    const back = again.readPushDevice();
    expect(back.id).toBe(device.id);
    expect(back.own['anna@example.org']?.secret).toBe('OWN-SECRET-4');
    expect([back.webex?.secret, back.webex?.webhookSecret]).toEqual(['WEBEX-SECRET-5', 'HOOK-SECRET-6']);
    again.saveMailRecord('anna@example.org', undefined);
    expect(localStorage.getItem(again.PUSH_SYNC_KEY)).toBeNull();
  });

  it('replaces a malformed device id and drops records without a proper group', async () => {
    const store = await fresh();
    localStorage.setItem(store.PUSH_DEVICE_KEY, JSON.stringify({ id: 'SHORT', mail: { 'A@B.DE': 'g1', bad: 5 } }));
    const device = store.readPushDevice();
    expect(device.id).toMatch(/^[a-z0-9]{24}$/);
    expect(device.mail).toEqual({ 'a@b.de': 'g1' });
    localStorage.setItem(store.PUSH_SYNC_KEY, JSON.stringify({ 'x@y.de': { group: 'nothex' }, 'z@y.de': { group: 'a'.repeat(32), subs: [{ id: 1 }] } }));
    expect(Object.keys(store.mailRecords())).toEqual(['z@y.de']);
    expect(store.mailRecords()['z@y.de']?.subs).toEqual([]);
    expect(store.newDeviceId(new Uint8Array(12).fill(35))).toBe('0z'.repeat(12));
  });
});

describe('push tags and open targets', () => {
  it.each([
    ['AAMkAGI2conv', 'mail-13hihw8'],
    ['', 'mail-45h'],
    ['a', 'mail-3t3a'],
  ])('pushTag("mail", %j)', async (id, want) => {
    expect(pushTag('mail', id)).toBe(want);
  });

  it.each<[unknown, unknown]>([
    ['booking:0123456789abcdef', { kind: 'booking', ref: '0123456789abcdef' }],
    ['booking:', { kind: 'booking' }],
    ['booking:0123456789abcde', undefined],
    ['booking:0123456789ABCDEF', undefined],
    ['chat:room-1', { kind: 'chat', room: 'room-1' }],
    ['chat:', undefined],
    ['mail:Anna@Example.org', { kind: 'mail', address: 'anna@example.org' }],
    ['mail:anna@example.org:AAMk=', { kind: 'mail', address: 'anna@example.org', remoteId: 'AAMk=' }],
    ['mail:anna', undefined],
    ['mail:' + 'a'.repeat(1991) + '@x.de', undefined],
    ['other:1', undefined],
    [42, undefined],
  ])('open target %#', async (value, want) => {
    const store = await fresh();
    expect(store.parseOpenTarget(value)).toEqual(want);
  });
});

describe('opening a push target', () => {
  it('polls a missing mail up to 20 times, then opens the inbox; other mailboxes do nothing', async () => {
    const { openPushTarget } = await import('./openTarget.ts');
    const calls: string[] = [];
    let present = 99;
    let polls = 0;
    const host = {
      mainAddress: 'Anna@Contoso.example',
      mainAccountId: 'acc1',
      openBooking: (ref?: string) => calls.push('booking:' + (ref ?? '')),
      openChat: (room: string) => calls.push('chat:' + room),
      openInbox: () => calls.push('inbox'),
      openMessage: async (id: string) => {
        if (polls++ >= present) {
          calls.push('open:' + id);
          return true;
        }
        return false;
      },
      syncSoon: () => calls.push('sync'),
      sleep: async () => undefined,
    };
    await openPushTarget({ kind: 'mail', address: 'anna@contoso.example', remoteId: 'AAMk1' }, host);
    expect(calls).toEqual(['sync', 'inbox']);
    expect(polls).toBe(21);
    calls.length = 0;
    polls = 0;
    present = 3;
    await openPushTarget({ kind: 'mail', address: 'anna@contoso.example', remoteId: 'AAMk1' }, host);
    expect(calls).toEqual(['sync', 'open:acc1:AAMk1']);
    calls.length = 0;
    await openPushTarget({ kind: 'mail', address: 'bob@contoso.example', remoteId: 'X' }, host);
    await openPushTarget({ kind: 'mail', address: 'anna@contoso.example' }, host);
    await openPushTarget({ kind: 'booking', ref: '0123456789abcdef' }, host);
    expect(calls).toEqual(['inbox', 'booking:0123456789abcdef']);
  });

  it('takes the "open" parameter out of the address', async () => {
    const { takeOpenParameter } = await import('../../settings/push/usePush.ts');
    expect(takeOpenParameter('https://app.example/?a=1&open=mail%3Aanna%40x.de#f')).toEqual({ open: 'mail:anna@x.de', cleaned: '/?a=1#f' });
    expect(takeOpenParameter('https://app.example/?a=1')).toEqual({});
  });
});
