// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { classifyPushMail, decryptRichMail, type RichPayload, type WorkerRules } from './richMail.ts';

const b64 = (data: ArrayBuffer | Uint8Array) => btoa(String.fromCharCode(...new Uint8Array(data instanceof Uint8Array ? data : new Uint8Array(data))));

/** What Microsoft sends: data under a fresh AES key, the key under the certificate's public key, and an HMAC. */
async function richMessage(publicKey: CryptoKey, content: unknown): Promise<RichPayload> {
  const symmetric = crypto.getRandomValues(new Uint8Array(32));
  const aes = await crypto.subtle.importKey('raw', symmetric, { name: 'AES-CBC' }, false, ['encrypt']);
  const data = await crypto.subtle.encrypt({ name: 'AES-CBC', iv: symmetric.slice(0, 16) }, aes, new TextEncoder().encode(JSON.stringify(content)));
  const hmac = await crypto.subtle.importKey('raw', symmetric, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  const signature = await crypto.subtle.sign('HMAC', hmac, data);
  const key = await crypto.subtle.encrypt({ name: 'RSA-OAEP' }, publicKey, symmetric);
  return { d: b64(data), k: b64(key), s: b64(signature), c: 'qvl-2026-12-16-000000000000' };
}

describe('rich mail notifications', () => {
  it('decrypts a genuine message and refuses an altered one', async () => {
    const pair = (await crypto.subtle.generateKey(
      { name: 'RSA-OAEP', modulusLength: 2048, publicExponent: new Uint8Array([1, 0, 1]), hash: 'SHA-1' },
      false,
      ['encrypt', 'decrypt'],
    )) as CryptoKeyPair;
    const content = { subject: 'Angebot', from: { emailAddress: { address: 'anna@contoso.example' } } };
    const message = await richMessage(pair.publicKey, content);
    expect(await decryptRichMail(message, pair.privateKey)).toEqual(content);
    const data = Uint8Array.from(atob(message.d), (c) => c.charCodeAt(0));
    data[0]! ^= 1;
    expect(await decryptRichMail({ ...message, d: b64(data) }, pair.privateKey)).toBeUndefined();
    expect(await decryptRichMail({ ...message, k: b64(new Uint8Array(256)) }, pair.privateKey)).toBeUndefined();
  }, 20_000);
});

describe('quiet or normal', () => {
  const rules: WorkerRules = {
    mailNotify: 'important',
    me: ['me@firma.de'],
    vip: ['chef@kunde.de'],
    muted: ['laut@kunde.de'],
    contacts: ['anna@kunde.de'],
    mutedConversations: ['acc:conv-1'],
  };
  it.each<[string, string | undefined, string | undefined, Partial<WorkerRules>, 'quiet' | 'normal']>([
    ['a VIP', 'Chef@Kunde.de', undefined, {}, 'normal'],
    ['a contact', 'anna@kunde.de', undefined, {}, 'normal'],
    ['a colleague', 'bob@firma.de', undefined, {}, 'normal'],
    ['an own-domain robot', 'noreply@firma.de', undefined, {}, 'quiet'],
    ['an own-domain newsletter', 'newsletter-team@firma.de', undefined, {}, 'quiet'],
    ['a stranger', 'x@fremd.de', undefined, {}, 'quiet'],
    ['a stranger with every mail on', 'x@fremd.de', undefined, { mailNotify: 'on' }, 'normal'],
    ['a VIP with notices off', 'chef@kunde.de', undefined, { mailNotify: 'off' }, 'quiet'],
    ['a muted sender', 'laut@kunde.de', undefined, { mailNotify: 'on' }, 'quiet'],
    ['a muted conversation', 'chef@kunde.de', 'acc:conv-1', {}, 'quiet'],
    ['no sender', undefined, undefined, { mailNotify: 'on' }, 'quiet'],
  ])('%s', (_name, from, conversation, change, want) => {
    expect(classifyPushMail(from, conversation, { ...rules, ...change })).toBe(want);
  });
});
