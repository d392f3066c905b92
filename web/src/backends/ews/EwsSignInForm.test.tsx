import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AskOptions } from '../../ui/dialogs.tsx';

const fake = vi.hoisted(() => ({ desktop: true, trust: true, asked: [] as AskOptions[] }));
vi.mock('../../core/gateway.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../core/gateway.ts')>()),
  isDesktop: () => fake.desktop,
}));
vi.mock('../../ui/dialogs.tsx', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../ui/dialogs.tsx')>()),
  ask: async (options: AskOptions) => (fake.asked.push(options), fake.trust),
}));

const { EwsSignInForm, TEXT_MICROSOFT_365, TEXT_NOT_FOUND, TEXT_TRUST_REFUSED } = await import('./EwsSignInForm.tsx');
const { EwsAuthError, EwsCertificateError, TEXT_REFUSED } = await import('./transport.ts');
type Transport = import('./transport.ts').EwsTransport;
type Request = import('./transport.ts').EwsHttpRequest;

const FINGERPRINT = Array.from({ length: 32 }, (_, i) => (i + 16).toString(16).toUpperCase()).join(':');
const INBOX_OK =
  '<Envelope><Header><ServerVersionInfo MajorVersion="15" MinorVersion="2" MajorBuildNumber="1748"/></Header><Body><GetFolderResponse><ResponseMessages><GetFolderResponseMessage ResponseClass="Success"/></ResponseMessages></GetFolderResponse></Body></Envelope>';

interface Server {
  json?: string;
  pox?: string;
  password?: string;
  /** Hosts whose certificate is not trusted without the pin. */
  selfSigned?: boolean;
}

function server(config: Server) {
  const log: { url: string; pin?: string; password?: string }[] = [];
  const make = (pin?: string): Transport => ({
    kind: 'direct',
    async send(request: Request, credentials) {
      log.push({ url: request.url, ...(pin ? { pin } : {}), ...(credentials ? { password: credentials.password } : {}) });
      const host = new URL(request.url).hostname;
      if (config.selfSigned && pin !== FINGERPRINT) throw new EwsCertificateError(host, FINGERPRINT, 'nicht vertrauenswürdig');
      if (request.url.includes('autodiscover.json')) {
        return config.json && host.startsWith('autodiscover.') ? { status: 200, headers: {}, body: config.json } : { status: 404, headers: {}, body: '' };
      }
      if (request.url.endsWith('autodiscover.xml')) return { status: config.pox ? 200 : 404, headers: {}, body: config.pox ?? '' };
      if (credentials?.password !== (config.password ?? 'geheim')) throw new EwsAuthError(TEXT_REFUSED);
      return { status: 200, headers: {}, body: INBOX_OK };
    },
  });
  return { log, transports: { forAddress: (_a: string, pin?: string) => make(pin), forAccount: (r: { pin?: string }) => make(r.pin) } };
}

const JSON_FOUND = '{"Protocol":"EWS","Url":"https://mail.firma.de/EWS/Exchange.asmx"}';

function open(config: Server, initialEmail: string | undefined = 'anna@firma.de') {
  const { log, transports } = server(config);
  const save = vi.fn(async (_record: unknown, _password: string, _remember: boolean) => true);
  const onDone = vi.fn();
  render(
    <EwsSignInForm
      initialEmail={initialEmail}
      onDone={onDone}
      onCancel={() => undefined}
      save={save}
      transports={transports}
      srvHosts={async () => []}
      confirmHost={async () => true}
    />,
  );
  return { log, save, onDone };
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

beforeEach(() => {
  Object.assign(fake, { desktop: true, trust: true, asked: [] });
});
afterEach(() => cleanup());

describe('EwsSignInForm', () => {
  it('discovers through JSON, checks the inbox and saves the record without the password', async () => {
    const { save, onDone, log } = open({ json: JSON_FOUND });
    expect(await screen.findByText('ℹ️ Exchange-Server gefunden: mail.firma.de')).toBeTruthy();
    expect((screen.getByLabelText('Benutzername') as HTMLInputElement).value).toBe('anna@firma.de');
    type('Passwort', 'geheim');
    press('Anmelden');
    await vi.waitFor(() => expect(onDone).toHaveBeenCalled());
    const record = {
      email: 'anna@firma.de',
      name: 'anna@firma.de',
      url: 'https://mail.firma.de/EWS/Exchange.asmx',
      user: 'anna@firma.de',
      auth: 'auto',
      server: 'Exchange Server 2019',
    };
    expect(save).toHaveBeenCalledWith(record, 'geheim', true);
    expect(JSON.stringify(onDone.mock.calls)).not.toContain('geheim');
    expect(log.filter((entry) => entry.password).map((entry) => entry.url)).toEqual(['https://mail.firma.de/EWS/Exchange.asmx']);
  });

  it('a wrong password shows the refusal, stays on step 2 and saves nothing', async () => {
    const { save } = open({ json: JSON_FOUND });
    await screen.findByLabelText('Passwort');
    type('Passwort', 'falsch');
    press('Anmelden');
    expect((await screen.findByRole('alert')).textContent).toBe(TEXT_REFUSED);
    expect(screen.getByRole('button', { name: 'Anmelden' })).toBeTruthy();
    expect(save).not.toHaveBeenCalled();
  });

  it('Microsoft 365 stops step 1 with its text', async () => {
    open({ json: '{"Url":"https://outlook.office365.com/EWS/Exchange.asmx"}' });
    expect((await screen.findByRole('alert')).textContent).toBe(TEXT_MICROSOFT_365);
    expect(screen.getByRole('button', { name: 'Weiter' })).toBeTruthy();
  });

  it('nothing found: the server fields open; a bare host is completed and used', async () => {
    const { save } = open({});
    expect(await screen.findByText(/Server wird nach der Anmeldung gesucht/)).toBeTruthy();
    type('Passwort', 'geheim');
    press('Anmelden');
    expect((await screen.findByRole('alert')).textContent).toBe(TEXT_NOT_FOUND);
    expect((screen.getByText('Server-Adresse und Anmeldeverfahren').closest('details') as HTMLDetailsElement).open).toBe(true);
    type('Server-Adresse (EWS)', 'mail.firma.de');
    press('Anmelden');
    await vi.waitFor(() => expect(save).toHaveBeenCalled());
    expect(save.mock.calls[0]![0]).toMatchObject({ url: 'https://mail.firma.de/EWS/Exchange.asmx' });
  });

  it('trusting the certificate keeps its fingerprint as pin for discovery, the check and the record', async () => {
    const { save, log } = open({ json: JSON_FOUND, selfSigned: true });
    expect(await screen.findByRole('status')).toHaveProperty('textContent', 'Zertifikat für autodiscover.firma.de wird vertraut – bitte erneut „Anmelden“ wählen.');
    expect(fake.asked[0]).toMatchObject({ title: 'Zertifikat nicht vertrauenswürdig', confirmLabel: 'Diesem Zertifikat vertrauen', danger: true });
    expect(fake.asked[0]!.message.endsWith('\n\n' + FINGERPRINT)).toBe(true);
    press('Weiter');
    await screen.findByLabelText('Passwort');
    expect(screen.getByText('Vertrautes Zertifikat (SHA-256): ' + FINGERPRINT)).toBeTruthy();
    type('Passwort', 'geheim');
    press('Anmelden');
    await vi.waitFor(() => expect(save).toHaveBeenCalled());
    expect(save.mock.calls[0]![0]).toMatchObject({ pin: FINGERPRINT });
    expect(log.at(-1)).toMatchObject({ url: 'https://mail.firma.de/EWS/Exchange.asmx', pin: FINGERPRINT });
  });

  it.each([
    ['refused trust', true, false, TEXT_TRUST_REFUSED],
    [
      'the web build',
      false,
      true,
      'Das Zertifikat von autodiscover.firma.de ist nicht vertrauenswürdig (z. B. selbst signiert). Im Browser lässt sich das nicht übergehen – bitte die IT um ein gültiges Zertifikat bitten oder die Desktop-App verwenden.',
    ],
  ])('%s: the error line and no pin', async (_name, desktop, trust, text) => {
    Object.assign(fake, { desktop, trust });
    open({ json: JSON_FOUND, selfSigned: true });
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(fake.asked).toHaveLength(desktop ? 1 : 0);
  });
});
