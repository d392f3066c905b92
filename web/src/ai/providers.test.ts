import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { POLICY_CACHE_KEY, refreshPolicy } from '../core/companyPolicy.ts';
import {
  aiProviderInfo,
  aiReady,
  aiState,
  currentAiProvider,
  isPrivateHost,
  providerStaysLocal,
  saveAiProviderKey,
  saveAnthropicKey,
  savedAiProvider,
  setAiBaseUrl,
  setAiModel,
  setAiProvider,
  setAiReadyFlag,
} from './providers.ts';

function setPolicy(policy: object | null) {
  if (policy) localStorage.setItem(POLICY_CACHE_KEY, JSON.stringify({ domains: { 'firma.de': { policy, at: Date.now() } } }));
  else localStorage.removeItem(POLICY_CACHE_KEY);
  window.dispatchEvent(new StorageEvent('storage', { key: POLICY_CACHE_KEY }));
}

beforeAll(() => refreshPolicy([]));
beforeEach(async () => {
  localStorage.clear();
  setPolicy(null);
  for (const id of ['claude', 'openai', 'mistral', 'ollama', 'custom'] as const) await saveAiProviderKey(id, '');
});

describe('which provider is current and ready', () => {
  it('has Mistral as the default that alone is never ready', () => {
    expect(savedAiProvider()).toBeNull();
    expect(currentAiProvider()).toBe('mistral');
    expect(aiReady()).toBe(false);
    expect(aiState()).toBe('unset');
  });

  it('makes Claude current and ready by a key with the vendor prefix alone', async () => {
    await saveAnthropicKey('  sk-ant-abc  ');
    expect(savedAiProvider()).toBe('claude');
    expect(aiReady()).toBe(true);
    await saveAnthropicKey('abc');
    expect(savedAiProvider()).toBeNull();
  });

  it.each([
    ['ollama with flag and model, no key', 'ollama', { flag: true, model: 'llama3' }, true],
    ['ollama with flag, no model', 'ollama', { flag: true }, false],
    ['ollama with model, no flag', 'ollama', { model: 'llama3' }, false],
    ['custom never needs a key', 'custom', { flag: true, model: 'm' }, true],
    ['mistral without key', 'mistral', { flag: true }, false],
    ['mistral with key and flag (default model)', 'mistral', { flag: true, key: 'k' }, true],
  ] as const)('%s', async (_name, id, setup, ready) => {
    setAiProvider(id);
    if ('flag' in setup) setAiReadyFlag(id, setup.flag);
    if ('model' in setup) setAiModel(id, setup.model);
    if ('key' in setup) await saveAiProviderKey(id, setup.key);
    expect(aiReady()).toBe(ready);
  });

  it('follows the company policy: a provider off the list is not ready, AI off is blocked', async () => {
    setAiProvider('openai');
    setAiReadyFlag('openai', true);
    await saveAiProviderKey('openai', 'sk-1');
    expect(aiState()).toBe('ready');
    setPolicy({ aiProviders: ['mistral'] });
    expect(aiReady()).toBe(false);
    expect(aiState()).toBe('unset');
    setPolicy({ ai: false });
    expect(aiState()).toBe('blocked');
    setPolicy({ aiProviders: [] });
    expect(aiState()).toBe('blocked');
  });
});

describe('what counts as local', () => {
  it.each([
    ['localhost', true],
    ['127.0.0.1', true],
    ['10.1.2.3', true],
    ['172.16.0.1', true],
    ['172.32.0.1', false],
    ['192.168.178.20', true],
    ['[::1]', true],
    ['fd12:3456::1', true],
    ['ki.firma.de', false],
    ['8.8.8.8', false],
  ])('%s: %s', (host, local) => expect(isPrivateHost(host)).toBe(local));

  it('treats a custom server as local only at a private address, and never names it local', () => {
    setAiProvider('custom');
    setAiBaseUrl('custom', 'http://192.168.1.5:8000/v1/');
    expect(providerStaysLocal('custom')).toBe(true);
    setAiBaseUrl('custom', 'https://example.openai.azure.com/v1');
    expect(providerStaysLocal('custom')).toBe(false);
    expect(aiProviderInfo()).toEqual({ name: 'Eigener Server (OpenAI-kompatibel)', local: false });
    setAiProvider('ollama');
    expect(aiProviderInfo()).toEqual({ name: 'Ollama', local: true });
  });
});
