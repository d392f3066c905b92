import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { pushDbGet, pushDbSet } from '../core/pushDb.ts';
import { resetAllLocalData } from './localData.ts';

function openDatabase(factory: IDBFactory, name: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(name, 1);
    request.onupgradeneeded = () => request.result.createObjectStore('kv');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

beforeEach(() => {
  vi.stubGlobal('indexedDB', new IDBFactory());
});

describe('deleting all local data', () => {
  it('waits for a database another window holds open, tells so, deletes what this page opened again, and only then leaves for "/"', async () => {
    const factory = globalThis.indexedDB as IDBFactory;
    // This window's own database closes when asked, and work still running opens it again once.
    const mail = await openDatabase(factory, 'tarvik-mail-acc');
    mail.onversionchange = () => {
      mail.close();
      void openDatabase(factory, 'tarvik-mail-acc').then((again) => {
        again.onversionchange = () => again.close();
      });
    };
    const held = await openDatabase(factory, 'quorvel-chat'); // another window, deaf to versionchange
    localStorage.setItem('quorvel.pref.theme', 'dark');
    sessionStorage.setItem('qvl-test', '1');
    const onBlocked = vi.fn();
    const onUnblocked = vi.fn();
    const navigate = vi.fn();
    const closeOwn = vi.fn();
    const done = resetAllLocalData({ onBlocked, onUnblocked, navigate, closeOwn });
    await vi.waitFor(() => expect(onBlocked).toHaveBeenCalled());
    expect(navigate).not.toHaveBeenCalled();
    expect(localStorage.getItem('quorvel.pref.theme')).toBe('dark');

    held.close();
    await done;
    expect(onUnblocked).toHaveBeenCalledOnce();
    expect(closeOwn).toHaveBeenCalledOnce();
    expect(navigate).toHaveBeenCalledWith('/');
    expect(await factory.databases()).toEqual([]);
    expect(localStorage.length).toBe(0);
    expect(sessionStorage.length).toBe(0);
  });

  it('leaves no push database behind when the page writes to it while the deletion runs', async () => {
    const factory = globalThis.indexedDB as IDBFactory;
    await pushDbSet('badge', 3);
    const done = resetAllLocalData({ navigate: vi.fn() });
    await pushDbSet('badge', 4);
    await done;
    await pushDbSet('badge', 5);
    expect(await pushDbGet('badge')).toBeUndefined();
    expect(await factory.databases()).toEqual([]);
  });
});
