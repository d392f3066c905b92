import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  desktop: true,
  microsoft: false,
  exchange: false as boolean | 'fails' | 'hangs',
  discovery: null as null | { status?: number; message: string },
  /** What the mail discovery found: nothing but the guess, or known servers. */
  source: 'guess' as 'guess' | 'autoconfig',
  policyId: null as string | null,
}));

vi.mock('./usable.ts', () => ({ imapUsable: () => fake.desktop, ewsUsable: () => fake.desktop }));
vi.mock('../services/signIn.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../services/signIn.ts')>()),
  microsoftConfigured: () => fake.microsoft,
}));
vi.mock('../core/companyPolicy.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../core/companyPolicy.ts')>()),
  policyGoogleClientId: async () => fake.policyId,
}));
vi.mock('../backends/ews/autodiscover.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../backends/ews/autodiscover.ts')>()),
  probeExchange: async () => {
    if (fake.exchange === 'fails') throw new Error('Autodiscover kaputt');
    // The system's resolver that never answers.
    if (fake.exchange === 'hangs') return new Promise<never>(() => undefined);
    return fake.exchange ? { exchange: true, ewsUrl: 'https://x/EWS/Exchange.asmx' } : { exchange: false };
  },
}));
vi.mock('../backends/imap/discovery.ts', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../backends/imap/discovery.ts')>();
  const { GatewayError } = await import('../backends/imap/transports.ts');
  return {
    ...actual,
    discoverMailSettings: async () => {
      const failure = fake.discovery;
      if (!failure) return { imap: {}, smtp: {}, source: fake.source };
      throw failure.status === undefined ? new Error(failure.message) : new GatewayError(failure.status, failure.message);
    },
  };
});

const { EXCHANGE_PROBE_WAIT_MS, signInWithAddress, TEXT_INCOMPLETE_ADDRESS } = await import('./signInWithAddress.ts');

function screen(googleId = '') {
  const calls: string[] = [];
  let inUse = googleId;
  const detecting: boolean[] = [];
  return {
    calls,
    detecting,
    errors: [] as string[],
    setAddressError(text: string) {
      this.errors.push(text);
      if (text !== '') calls.push('error:' + text);
    },
    setDetecting: (on: boolean) => void detecting.push(on),
    openImapForm: () => void calls.push('imap'),
    openEwsForm: () => void calls.push('ews'),
    googleClientId: () => inUse,
    adoptGoogleClientId: (id: string) => {
      inUse = id;
      calls.push('client:' + id);
    },
    signInGoogle: async () => void calls.push('google'),
    signInMicrosoft: async (hint: string) => void calls.push('microsoft:' + hint),
  };
}

beforeEach(() => {
  localStorage.clear();
  Object.assign(fake, { desktop: true, microsoft: false, exchange: false, discovery: null, policyId: null, source: 'guess' });
});

describe('signInWithAddress', () => {
  it.each(['', 'anna', 'anna@', '@firma.de', 'anna@firma', 'an na@firma.de', 'anna@fir ma.de', 'a@b@firma.de', 'anna@firma.'])(
    'refuses %j with the German text',
    async (input) => {
      const s = screen();
      await signInWithAddress(input, s);
      expect(s.calls).toEqual(['error:' + TEXT_INCOMPLETE_ADDRESS]);
      expect(s.detecting).toEqual([]);
    },
  );

  const routes: { name: string; setup: Partial<typeof fake>; googleId?: string; calls: string[] }[] = [
    { name: 'discovery succeeds, no Exchange: IMAP form', setup: {}, calls: ['imap'] },
    { name: 'discovery succeeds, Exchange found: Exchange form', setup: { exchange: true }, calls: ['ews'] },
    { name: 'a failing probe counts as no Exchange', setup: { exchange: 'fails' }, calls: ['imap'] },
    { name: 'other discovery failure with Exchange: Exchange form', setup: { exchange: true, discovery: { message: 'offline' } }, calls: ['ews'] },
    { name: 'other discovery failure: IMAP form', setup: { discovery: { status: 500, message: 'Serverfehler' } }, calls: ['imap'] },
    {
      name: '409 Microsoft with a client id: Microsoft sign-in',
      setup: { microsoft: true, discovery: { status: 409, message: 'Bitte mit Microsoft anmelden' } },
      calls: ['microsoft:anna@firma.de'],
    },
    {
      name: '409 Microsoft without a client id: the message as address error',
      setup: { discovery: { status: 409, message: 'Bitte mit Microsoft anmelden' } },
      calls: ['error:Bitte mit Microsoft anmelden'],
    },
    {
      name: '409 Google with a policy id: the id is stored and used',
      setup: { policyId: 'abcdefghij-k.apps.googleusercontent.com', discovery: { status: 409, message: 'Nur Google-Anmeldung' } },
      calls: ['client:abcdefghij-k.apps.googleusercontent.com', 'google'],
    },
    {
      name: '409 Google with an id in use: Google sign-in',
      setup: { discovery: { status: 409, message: 'Google only' } },
      googleId: 'in-use.apps.googleusercontent.com',
      calls: ['google'],
    },
    {
      name: '409 Google without any id: the message as address error',
      setup: { discovery: { status: 409, message: 'Google only' } },
      calls: ['error:Google only'],
    },
    { name: 'no IMAP here: Microsoft with the hint', setup: { desktop: false }, calls: ['microsoft:anna@firma.de'] },
  ];

  it.each(routes)('$name', async ({ setup, googleId, calls }) => {
    Object.assign(fake, setup);
    const s = screen(googleId);
    await signInWithAddress('  Anna@Firma.DE ', s);
    expect(s.calls).toEqual(calls);
    if (fake.desktop) expect(s.detecting).toEqual([true, false]);
  });

  it('opens the IMAP form at once for known servers, never waiting on a hanging Exchange probe', async () => {
    Object.assign(fake, { exchange: 'hangs', source: 'autoconfig' });
    const s = screen();
    await signInWithAddress('anna@firma.de', s);
    expect(s.calls).toEqual(['imap']);
  });

  it('gives a hanging Exchange probe a few seconds where nothing is known, then opens the IMAP form', async () => {
    vi.useFakeTimers();
    try {
      Object.assign(fake, { exchange: 'hangs' });
      const s = screen();
      const done = signInWithAddress('anna@firma.de', s);
      await vi.advanceTimersByTimeAsync(EXCHANGE_PROBE_WAIT_MS - 1);
      expect(s.calls).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      await done;
      expect(s.calls).toEqual(['imap']);
      expect(s.detecting).toEqual([true, false]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a policy id is kept as setting "google-client-id"', async () => {
    Object.assign(fake, { policyId: 'abcdefghij-k.apps.googleusercontent.com', discovery: { status: 409, message: 'google' } });
    await signInWithAddress('anna@firma.de', screen());
    expect(localStorage.getItem('tarvik-mail.setting.google-client-id')).toBe('abcdefghij-k.apps.googleusercontent.com');
  });

  it.each([
    ['anna@outlook.de', true, ['microsoft:anna@outlook.de']],
    ['anna@hotmail.co.uk', true, ['microsoft:anna@hotmail.co.uk']],
    ['anna@outlook.de', false, ['imap']],
    ['anna@outlookfirma.de', true, ['imap']],
  ] as const)('consumer Microsoft domain %s (client id %s)', async (address, microsoft, calls) => {
    fake.microsoft = microsoft;
    const s = screen();
    await signInWithAddress(address, s);
    expect(s.calls).toEqual(calls);
  });
});
