// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readLaunchParams } from './launchParams.ts';

describe('start parameters of the address', () => {
  it.each([
    ['http://h/?aktion=neue-mail', [{ kind: 'compose' }], '/'],
    ['http://h/app?x=1&aktion=heute#token=abc', [{ kind: 'view', view: 'today' }], '/app?x=1#token=abc'],
    ['http://h/?aktion=aufgaben', [{ kind: 'view', view: 'tasks' }], '/'],
    ['http://h/?aktion=neuer-termin', [{ kind: 'event' }], '/'],
    ['http://h/?aktion=unbekannt&y=2', [], '/?y=2'],
    ['http://h/?aktion=constructor', [], '/'],
    ['http://h/?mailto=mailto%3Aa%40b.example%3Fsubject%3DHallo', [{ kind: 'mailto', url: 'mailto:a@b.example?subject=Hallo' }], '/'],
    ['http://h/?mailto=javascript%3Aalert(1)', [], '/'],
    ['http://h/?mailto=xmailto%3Aa%40b.example', [], '/'],
    [`http://h/?mailto=mailto%3Aa%40b.example%3Fbody%3D${'x'.repeat(70000)}`, [], '/'],
    ['http://h/?einstellung=ai', [{ kind: 'settings', section: 'ai' }], '/'],
    ['http://h/?einstellung=..%2F..', [], '/'],
    // An item id written with underscores is resolved by the settings search.
    ['http://h/?einstellung=geteilte_postfaecher', [{ kind: 'settings', section: 'geteilte_postfaecher' }], '/'],
  ])('%s', (href, actions, cleaned) => {
    expect(readLaunchParams(href)).toEqual({ actions, cleaned });
  });

  it('leaves an address without start parameters alone', () => {
    expect(readLaunchParams('http://h/?x=1#t')).toEqual({ actions: [] });
  });
});
