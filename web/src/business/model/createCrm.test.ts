import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({ secrets: new Map<string, string>() }));
vi.mock('../../core/secrets.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../core/secrets.ts')>()),
  getSecret: (name: string) => fake.secrets.get(name) ?? '',
}));

const { createCrm, createOdooConnector, odooConnector } = await import('./createCrm.ts');
const { OdooConnector } = await import('./odoo.ts');
const { OdooModuleConnector } = await import('./odooModule.ts');
const { DemoCrm } = await import('./demoCrm.ts');

const setting = (name: string, value: string) => localStorage.setItem('tarvik-mail.setting.' + name, value);

beforeEach(() => {
  localStorage.clear();
  fake.secrets.clear();
});

describe('createOdooConnector', () => {
  it.each([
    { name: 'no address', url: '', key: 'k', mode: 'standard', db: 'firma', login: 'anna', kind: null },
    { name: 'no key', url: 'https://odoo.example', key: ' ', mode: 'standard', db: 'firma', login: 'anna', kind: null },
    { name: 'standard without a database', url: 'https://odoo.example', key: 'k', mode: 'standard', db: ' ', login: 'anna', kind: null },
    { name: 'standard without a login', url: 'https://odoo.example', key: 'k', mode: 'standard', db: 'firma', login: '', kind: null },
    { name: 'standard with everything', url: 'https://odoo.example', key: 'k', mode: 'standard', db: 'firma', login: 'anna', kind: 'standard' },
    { name: 'any other mode is the module', url: 'https://odoo.example', key: 'k', mode: 'irgendwas', db: '', login: '', kind: 'module' },
  ])('$name', ({ url, key, mode, db, login, kind }) => {
    setting('odoo-url', url);
    setting('odoo-mode', mode);
    setting('odoo-db', db);
    setting('odoo-login', login);
    fake.secrets.set('odoo-api-key', key);
    const connector = createOdooConnector();
    if (kind === null) expect(connector).toBeNull();
    else expect(connector).toBeInstanceOf(kind === 'standard' ? OdooConnector : OdooModuleConnector);
  });
});

describe('createCrm', () => {
  it('is null without any system, the demo CRM in the demo program, and the Odoo connector itself when it is the only one', () => {
    expect(createCrm(false)).toBeNull();
    expect(createCrm(true)).toBeInstanceOf(DemoCrm);
    setting('odoo-url', 'https://odoo.example');
    fake.secrets.set('odoo-api-key', 'k');
    const crm = createCrm(true);
    expect(crm).toBeInstanceOf(OdooModuleConnector);
    expect(odooConnector(crm)).toBe(crm);
  });
});
