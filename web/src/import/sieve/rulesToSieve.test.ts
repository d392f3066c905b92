import { describe, expect, it } from 'vitest';
import { SieveSyntaxError } from '../../backends/imap/sieve.ts';
import { mergeSieveRules, rulesToSieve } from './rulesToSieve.ts';
import { ALL_EXTENSIONS, RULE_CASES, rule } from './testing/ruleCases.ts';

describe('rules as Sieve', () => {
  it.each(RULE_CASES)('$name', (c) => {
    const out = rulesToSieve([c.rule], { ...ALL_EXTENSIONS, ...c.options }, '\n');
    if (c.skipped) {
      expect(out).toEqual({ body: '', extensions: [], converted: [], skipped: [{ name: c.rule.name, reason: c.skipped }] });
      return;
    }
    expect(out.body).toBe(c.sieve);
    expect(out.extensions).toEqual(c.extensions);
    expect(out.converted).toEqual([{ name: c.rule.name, notes: c.notes ?? [] }]);
  });

  it('joins the rules with CR LF by default and requires each extension once, in order', () => {
    const out = rulesToSieve(
      [rule({ name: 'a', bodyContains: ['x'], markRead: true }), rule({ name: 'b', fromContains: ['y'], moveToFolderId: 'imap:anna@e2e.quorvel.test:Rechnungen' })],
      ALL_EXTENSIONS,
    );
    expect(out.extensions).toEqual(['fileinto', 'imap4flags', 'body']);
    expect(out.body.split('\r\n')).toHaveLength(11);
    expect(out.body.endsWith('}\r\n')).toBe(true);
    expect(out.body).not.toMatch(/[^\r]\n/);
  });

  it('an unknown extension list counts every extension as there', () => {
    expect(rulesToSieve([rule({ name: 'a', bodyContains: ['x'], markRead: true })], { ...ALL_EXTENSIONS, serverExtensions: [] }).extensions).toEqual(['imap4flags', 'body']);
  });
});

describe('merging into the server script', () => {
  const conversion = rulesToSieve([rule({ name: 'Newsletter', fromContains: ['a', 'b'], markRead: true })], ALL_EXTENSIONS, '\n');

  it('into an empty script', () => {
    expect(mergeSieveRules('', conversion)).toBe(
      [
        '# quorvel:rules-require begin',
        'require ["imap4flags"];',
        '# quorvel:rules-require end',
        '# quorvel:rules begin',
        '# Übernommene Regeln – verwaltet von quorvel.app',
        '# Newsletter',
        'if address :contains "from" ["a", "b"] {',
        '  addflag ["\\\\Seen"];',
        '  stop;',
        '}',
        '# quorvel:rules end',
        '',
      ].join('\r\n'),
    );
  });

  it('puts the require block after the script\'s own requires, keeps LF, and replaces the block a second time', () => {
    const own = 'require ["fileinto"]; # eigene\nrequire "vacation";\nif header :contains "subject" "x" { fileinto "X"; }';
    const once = mergeSieveRules(own, conversion);
    expect(once).toBe(
      'require ["fileinto"]; # eigene\nrequire "vacation";\n# quorvel:rules-require begin\nrequire ["imap4flags"];\n# quorvel:rules-require end\n' +
        'if header :contains "subject" "x" { fileinto "X"; }\n# quorvel:rules begin\n# Übernommene Regeln – verwaltet von quorvel.app\n' +
        '# Newsletter\nif address :contains "from" ["a", "b"] {\n  addflag ["\\\\Seen"];\n  stop;\n}\n# quorvel:rules end\n',
    );
    const twice = mergeSieveRules(once, conversion);
    expect(twice).toBe(once);
    expect(twice.match(/# quorvel:rules begin/g)).toHaveLength(1);
    // An empty body takes our blocks out again and leaves the rest as it was (its line break added once).
    expect(mergeSieveRules(twice, { body: '', extensions: [] })).toBe(own + '\n');
    expect(mergeSieveRules(own + '\n', { body: '', extensions: [] })).toBe(own + '\n');
  });

  it('needs no require block when the script requires the extension already', () => {
    const merged = mergeSieveRules('require "imap4flags";\r\n', conversion);
    expect(merged).not.toContain('rules-require');
    expect(merged.startsWith('require "imap4flags";\r\n# quorvel:rules begin\r\n')).toBe(true);
  });

  it('refuses a script with a begin marker and no end marker', () => {
    const damaged = 'require "fileinto";\n# quorvel:rules begin\nif true { stop; }\n';
    expect(() => mergeSieveRules(damaged, conversion)).toThrow(SieveSyntaxError);
  });
});
