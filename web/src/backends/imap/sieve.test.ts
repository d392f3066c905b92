// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { AutomaticRepliesSettings } from '../../store/types.ts';
import { aclLevel, rightsForLevel } from './acl.ts';
import { ImapConnector, imapMailAccount } from './connector.ts';
import {
  AutomaticRepliesManagedElsewhereError,
  AutomaticRepliesUnsupportedError,
  SieveSyntaxError,
  TEXT_SIEVE_NO_DATES,
  findVacationBlock,
  readVacation,
  sieveRequires,
  sieveString,
  sieveText,
  sieveTokens,
  writeVacation,
} from './sieve.ts';
import {
  FallbackTransport,
  GatewayError,
  GatewayMissingTransport,
  NativeTransport,
  RemoteGateway,
  type MailCredentials,
  type MailTransport,
} from './transports.ts';

const ALL = ['fileinto', 'vacation', 'date', 'relational'];
const ON: AutomaticRepliesSettings = { status: 'alwaysEnabled', message: 'Bin im Urlaub.' };
const OPTIONS = { addresses: ['anna@firma.example'] };

describe('Sieve tokens and strings', () => {
  it.each([
    ['unterminated string', 'if header :is "Subject" "offen'],
    ['unterminated comment', '/* kein Ende'],
    ['text: without end line', 'vacation text:\nHallo\n'],
    ['stray character', 'keep @;'],
    ['begin marker without end', '# quorvel:vacation begin\nkeep;\n'],
  ])('refuses %s', (_name, script) => {
    expect(() => findVacationBlock(script)).toThrow(SieveSyntaxError);
    expect(() => writeVacation(script, ON, OPTIONS, ALL)).toThrow(SieveSyntaxError);
  });

  it('decodes strings, tags, numbers and multi-line text', () => {
    const tokens = sieveTokens('Vacation :Days 7K "a\\"b" text: # rest\r\n..dot\r\nzwei\r\n.\r\n;');
    expect(tokens.map((t) => [t.type, t.value])).toEqual([
      ['identifier', 'vacation'],
      ['tag', ':days'],
      ['number', '7K'],
      ['string', 'a"b'],
      ['string', '.dot\nzwei\n'],
      ['punct', ';'],
    ]);
  });

  it('quotes and dot-stuffs what it writes', () => {
    expect(sieveString('a "b"\\c\r\nd\0e')).toBe('"a \\"b\\"\\\\c d e"');
    expect(sieveText('.\r\nZeile  \r\n\r\n', '\n')).toBe('text:\n..\nZeile\n.\n');
    expect(sieveText('', '\r\n')).toBe('text:\r\n.\r\n');
  });

  it('finds the require commands and the place after them', () => {
    const script = 'require ["fileinto", "Vacation"]; # Kommentar\r\nrequire "date";\r\nif true { keep; }\r\n';
    const { required, insertAt } = sieveRequires(script);
    expect(required).toEqual(['fileinto', 'vacation', 'date']);
    expect(script.slice(insertAt)).toBe('if true { keep; }\r\n');
    expect(sieveRequires('keep;')).toEqual({ required: [], insertAt: 0 });
    expect(() => sieveRequires('require "x" keep;')).toThrow(SieveSyntaxError);
  });
});

describe('the vacation block', () => {
  it('goes right after the require line, requiring "vacation" only inside the block', () => {
    const script = 'require "fileinto";\r\nif header :contains "Subject" "Rechnung" { fileinto "Rechnungen"; }\r\n';
    const written = writeVacation(script, ON, OPTIONS, ALL);
    const [head, rest] = written.split('# quorvel:vacation begin');
    expect(head).toBe('require "fileinto";\r\n');
    expect(rest).toContain('require ["vacation"];');
    expect(rest!.endsWith('# quorvel:vacation end\r\nif header :contains "Subject" "Rechnung" { fileinto "Rechnungen"; }\r\n')).toBe(true);
    expect(readVacation(written).settings).toEqual(ON);
    // Writing "disabled" gives back exactly the script we started from.
    expect(writeVacation(written, { status: 'disabled', message: '' }, OPTIONS, ALL)).toBe(script);
  });

  it('adds no require when the script already requires vacation, and keeps LF scripts in LF', () => {
    const script = 'require ["vacation"];\nkeep;\n';
    const written = writeVacation(script, ON, OPTIONS, ALL);
    expect(written).not.toContain('require ["vacation"];\n# Abw');
    expect(written.match(/require/g)).toHaveLength(1);
    expect(written).not.toContain('\r');
  });

  it('writes a scheduled reply with the spam guard and two date tests, and reads it back', () => {
    const settings: AutomaticRepliesSettings = {
      status: 'scheduled',
      message: 'Zurück am 16. Juli.\n.\nGruß',
      start: '2025-07-01T08:00:00Z',
      end: '2025-07-15T18:00:00Z',
    };
    const written = writeVacation('', settings, { addresses: ['anna@firma.example', ' anna@firma.example '], subject: 'Urlaub' }, ALL);
    expect(written).toContain(
      'if allof (not header :contains "X-Spam-Flag" "YES", currentdate :zone "+0000" :value "ge" "iso8601" "2025-07-01T08:00:00", ' +
        'currentdate :zone "+0000" :value "lt" "iso8601" "2025-07-15T18:00:00") {',
    );
    expect(written).toContain('require ["vacation", "date", "relational"];');
    expect(written).toContain('vacation :days 1 :subject "Urlaub" :addresses ["anna@firma.example"] text:\r\n');
    expect(written).toContain('\r\n..\r\n');
    expect(readVacation(written)).toEqual({
      settings: { ...settings, start: '2025-07-01T08:00:00.000Z', end: '2025-07-15T18:00:00.000Z' },
      subject: 'Urlaub',
    });
  });

  it.each<[string, string, AutomaticRepliesSettings, string[], unknown]>([
    ['a vacation of another program', 'require "vacation"; vacation "weg";', ON, ALL, AutomaticRepliesManagedElsewhereError],
    ['a server without vacation', '', ON, ['fileinto'], AutomaticRepliesUnsupportedError],
    ['a time limit without date support', '', { ...ON, status: 'scheduled', start: '2025-07-01T08:00:00Z' }, ['vacation'], TEXT_SIEVE_NO_DATES],
  ])('refuses to write over %s', (_name, script, settings, extensions, error) => {
    const write = () => writeVacation(script, settings, OPTIONS, extensions);
    if (typeof error === 'string') expect(write).toThrow(error);
    else expect(write).toThrow(error as typeof Error);
  });

  it('reads a foreign vacation as managed elsewhere and no block as disabled', () => {
    expect(readVacation('require "vacation"; vacation "weg";').settings.status).toBe('managedElsewhere');
    expect(readVacation('keep;').settings).toEqual({ status: 'disabled', message: '' });
  });
});

describe('folder rights levels', () => {
  it.each([
    ['lrswipkxtea', 'manage'],
    ['lrs', 'read'],
    ['lrsw', 'custom'],
    ['', 'none'],
    ['lrswipd', 'write'],
  ])('%j is %s', (rights, level) => expect(aclLevel(rights)).toBe(level));

  it.each([
    ['write', '', 'lrswipd'],
    ['write', 'texk', 'lrswipte'],
    ['read', '', 'lrs'],
    ['manage', 'texk', 'lrswipkxtea'],
    ['manage', '', 'lrswipcda'],
  ])('%s with server rights %j grants %s', (level, server, rights) => expect(rightsForLevel(level, server)).toBe(rights));
});

const CREDENTIALS: MailCredentials = {
  user: 'anna',
  email: 'anna@firma.example',
  name: 'Anna',
  pass: 'geheim',
  imap: { host: 'imap.firma.example', port: 993, secure: true },
  smtp: { host: 'smtp.firma.example', port: 587, secure: false },
};

/** A gateway holding one script; `meddle` changes it between the connector's read and write. */
function sieveGateway(script: string | null, options: { meddle?: number; status?: number; text?: string } = {}) {
  const state = { script, version: 0, puts: [] as Record<string, unknown>[], meddle: options.meddle ?? 0 };
  const hash = () => 'h' + state.version;
  const transport: MailTransport = {
    kind: 'gateway',
    call: async (route, body) => {
      if (options.status) throw new GatewayError(options.status, options.text ?? 'Fehler');
      if (route === 'sieveget') {
        const current = state.script === null ? null : { name: 'regeln', script: state.script, hash: hash() };
        if (state.meddle > 0) {
          state.meddle--;
          state.script = (state.script ?? '') + 'keep;\r\n';
          state.version++;
        }
        return { extensions: ALL, scripts: current ? ['regeln'] : [], active: current, base: current };
      }
      if (route === 'sieveput') {
        if (body.expected !== (state.script === null ? '' : hash())) throw new GatewayError(409, 'Geändert');
        state.puts.push(body);
        state.script = String(body.script);
        state.version++;
        return { ok: true };
      }
      throw new Error('unexpected ' + route);
    },
  };
  const connector = new ImapConnector(imapMailAccount('anna@firma.example'), '', () => CREDENTIALS, undefined, transport);
  return { state, connector };
}

describe('automatic replies through the gateway', () => {
  it('writes nothing for "disabled" while a script without a block is active', async () => {
    const { state, connector } = sieveGateway('keep;\r\n');
    await connector.setAutomaticReplies({ status: 'disabled', message: '' });
    expect(state.puts).toEqual([]);
  });

  it('retries once after a change between read and write and keeps that change', async () => {
    const { state, connector } = sieveGateway('', { meddle: 1 });
    await connector.setAutomaticReplies(ON);
    expect(state.puts).toHaveLength(1);
    expect(state.script).toMatch(/^# quorvel:vacation begin[\s\S]*# quorvel:vacation end\r\nkeep;\r\n$/);
    expect(await connector.getAutomaticReplies()).toEqual(ON);
  });

  it('gives up after two changes in a row with the gateway error', async () => {
    const { state, connector } = sieveGateway('', { meddle: 2 });
    await expect(connector.setAutomaticReplies(ON)).rejects.toMatchObject({ status: 409 });
    expect(state.puts).toEqual([]);
  });

  it('names "quorvel" when there is no script yet; a 501 or a gateway without the route is the unsupported text', async () => {
    const { state, connector } = sieveGateway(null);
    await connector.setAutomaticReplies(ON);
    expect(state.puts[0]).toMatchObject({ name: 'quorvel', expected: '' });
    for (const status of [501, 404]) {
      const refused = sieveGateway('', { status, text: status === 404 ? 'Unbekannter Aufruf' : 'Fehler' }).connector;
      await expect(refused.getAutomaticReplies()).rejects.toThrow(AutomaticRepliesUnsupportedError);
      expect(await refused.sieveExtensions()).toEqual([]);
    }
  });
});

describe('where automatic replies are offered', () => {
  it.each<[string, MailTransport, boolean]>([
    ['native only', new NativeTransport(async () => ({})), false],
    ['no gateway configured', GatewayMissingTransport, false],
    ['native with the gateway behind', new FallbackTransport(new NativeTransport(async () => ({})), new RemoteGateway('http://127.0.0.1:9')), true],
    ['the gateway', new RemoteGateway('http://127.0.0.1:9'), true],
  ])('%s: %s', (_name, transport, offered) => {
    const connector = new ImapConnector(imapMailAccount('anna@firma.example'), '', () => CREDENTIALS, undefined, transport);
    expect(typeof connector.getAutomaticReplies === 'function').toBe(offered);
    expect(typeof connector.setAutomaticReplies === 'function').toBe(offered);
  });
});
