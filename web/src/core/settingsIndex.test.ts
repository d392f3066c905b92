import { afterEach, describe, expect, it, vi } from 'vitest';
import * as idx from './settingsIndex.ts';

afterEach(() => {
  idx.takeSettingsTarget();
  history.replaceState(null, '', '/');
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('the index', () => {
  it('has 64 unique items in known sections, with search words in lower case', () => {
    expect(idx.SETTINGS_INDEX).toHaveLength(64);
    expect(new Set(idx.SETTINGS_INDEX.map((i) => i.id)).size).toBe(64);
    for (const item of idx.SETTINGS_INDEX) {
      expect(item.id).toMatch(/^[a-z]+(-[a-z]+)*$/);
      expect(Object.keys(idx.SETTINGS_SECTIONS)).toContain(item.section);
      expect(item.description).not.toBe('');
      expect(item.synonyms.length).toBeGreaterThan(0);
      for (const s of item.synonyms) expect(s).toBe(s.toLowerCase().trim());
    }
    expect(idx.settingById('signaturen')!.anchors).toEqual([]);
    expect(idx.settingById('tipps')!.anchors).toEqual(['Tipps']);
    expect(idx.settingById('verfolgung')!.anchors).toEqual(['Verfolgung', 'Zählpixel und Link-Verfolgung']);
    for (const id of idx.SETTINGS_QUICK_PICKS) expect(idx.settingById(id)).toBeDefined();
  });
});

describe('folding', () => {
  it.each([
    ['Straße & Größe!', 'strasse grosse'],
    ['  Café—Crème  ', 'cafe creme'],
    ['a@b.de', 'a@b de'],
  ])('normalizes %j to %j', (text, folded) => {
    expect(idx.normalizeSearchText(text)).toBe(folded);
  });

  it('writes umlauts out', () => {
    expect(idx.foldUmlauts('Tastaturkürzel Öffnen')).toBe('tastaturkuerzel oeffnen');
  });

  it.each([
    ['urluab', 'urlaub', true],
    ['urlaub', 'urlaubx', true],
    ['urlab', 'urlaub', true],
    ['urlxub', 'urlaub', true],
    ['uralub', 'urlaub', true],
    ['ualrub', 'urlaub', false],
    ['url', 'urlaub', false],
  ])('withinOneEdit(%s, %s) is %s', (a, b, expected) => {
    expect(idx.withinOneEdit(a, b)).toBe(expected);
  });
});

describe('searchSettings', () => {
  const top = (query: string) => idx.searchSettings(query)[0];

  it.each([
    ['dunkelmodus', 'darstellung', 75, 'synonym'],
    ['Abwesenheit', 'abwesenheit', 80, 'label'],
    ['tastaturkurzel', 'tastaturkuerzel', 100, 'label'],
    ['tastaturkuerzel', 'tastaturkuerzel', 100, 'label'],
    ['urluab', 'abwesenheit', 18.75, 'synonym'],
  ])('%s finds %s with %d via %s', (query, id, score, via) => {
    expect(top(query)).toMatchObject({ entry: { id }, score, via });
  });

  it('names the synonym that matched', () => {
    expect(top('dunkelmodus')!.synonym).toBe('dunkelmodus');
    expect(top('Abwesenheit')!.synonym).toBeUndefined();
  });

  it('ranks equal scores in index order', () => {
    const hits = idx.searchSettings('ki');
    expect(hits.slice(0, 3).map((h) => [h.entry.id, h.score])).toEqual([
      ['ki-kategorien', 80],
      ['ki-anbieter', 80],
      ['ki-datenschutz', 80],
    ]);
    expect(hits.slice(3).every((h) => h.score < 80)).toBe(true);
  });

  it('matches short words only at the start of a field word', () => {
    // "en" occurs inside many words but starts none of the item's fields.
    expect(idx.searchSettings('en').every((h) => h.score >= 65 * 0.3)).toBe(true);
    expect(idx.scoreSearchWord('en', 'regeln')).toBe(0);
    expect(idx.scoreSearchWord('geln', 'regeln')).toBe(45);
  });

  it('needs every word to match, and honours availability, translation and the limit', () => {
    expect(idx.searchSettings('urlaub zzzz')).toEqual([]);
    expect(idx.searchSettings('   ')).toEqual([]);
    const onlyCalendar = idx.searchSettings('termine', { available: (i) => i.section === 'calendar' });
    expect(onlyCalendar.length).toBeGreaterThan(0);
    expect(onlyCalendar.every((h) => h.entry.section === 'calendar')).toBe(true);
    const english = idx.searchSettings('holiday notice', {
      translate: (text) => (text === 'Abwesenheitsnotiz' ? 'Holiday notice' : text),
    });
    expect(english[0]!.entry.id).toBe('abwesenheit');
    expect(idx.searchSettings('e', { limit: 3 })).toHaveLength(3);
  });
});

describe('resolveSettingsTarget', () => {
  it.each([
    ['mail', { section: 'mail' }],
    ['  Abwesenheit ', { section: 'mail', id: 'abwesenheit' }],
    ['tastaturkuerzel', { section: 'accessibility', id: 'tastaturkuerzel' }],
    ['Kalendr', { section: 'calendar', id: 'kalender-verbinden' }],
    ['senden_rueckgaengig', { section: 'mail', id: 'senden-rueckgaengig' }],
    ['', null],
    ['xyzzy', null],
  ])('%j gives %j', (text, target) => {
    expect(idx.resolveSettingsTarget(text)).toEqual(target);
  });
});

describe('splitHighlight', () => {
  it('marks what the query words hit, folding umlauts and case', () => {
    expect(idx.splitHighlight('Töne und Meldungen', 'tone')).toEqual([
      { text: 'Töne', match: true },
      { text: ' und Meldungen', match: false },
    ]);
  });

  it('marks short words only at a word start', () => {
    expect(idx.splitHighlight('Regeln', 'ge')).toEqual([{ text: 'Regeln', match: false }]);
    expect(idx.splitHighlight('Neue Termine', 'te')).toEqual([
      { text: 'Neue ', match: false },
      { text: 'Te', match: true },
      { text: 'rmine', match: false },
    ]);
    expect(idx.splitHighlight('Große Anhänge', 'gross')).toEqual([
      { text: 'Groß', match: true },
      { text: 'e Anhänge', match: false },
    ]);
    expect(idx.splitHighlight('Text', '')).toEqual([{ text: 'Text', match: false }]);
  });
});

describe('opening the settings', () => {
  it('sets the pending target and dispatches the event', () => {
    const seen = vi.fn(() => idx.pendingSettingsTarget());
    window.addEventListener(idx.OPEN_SETTINGS_EVENT, seen);
    idx.openSettings('urlaub');
    expect(seen).toHaveReturnedWith({ section: 'mail', id: 'abwesenheit' });
    expect(idx.pendingSettingsTarget()).toEqual({ section: 'mail', id: 'abwesenheit' });
    expect(idx.takeSettingsTarget()).toEqual({ section: 'mail', id: 'abwesenheit' });
    expect(idx.pendingSettingsTarget()).toBeNull();
    idx.openSettings('gibt es nicht');
    expect(seen).toHaveBeenCalledTimes(2);
    expect(idx.pendingSettingsTarget()).toBeNull();
    window.removeEventListener(idx.OPEN_SETTINGS_EVENT, seen);
  });

  it('takes the address parameter and keeps the rest of the address', () => {
    history.replaceState({ keep: 1 }, '', '/?a=1&einstellung=abwesenheit&b=2#frag');
    expect(idx.settingsParamTarget()).toBe('abwesenheit');
    expect(location.pathname + location.search + location.hash).toBe('/?a=1&b=2#frag');
    expect(history.state).toEqual({ keep: 1 });
    expect(idx.settingsParamTarget()).toBeNull();
    history.replaceState(null, '', '/?einstellung=');
    expect(idx.settingsParamTarget()).toBe('');
  });

  it('offers one palette entry per item', () => {
    const commands = idx.settingsCommands();
    expect(commands).toHaveLength(64);
    const absence = commands.find((c) => c.id === 'setting-abwesenheit')!;
    expect(absence.label).toBe('Einstellung: Abwesenheitsnotiz');
    expect(absence.keywords).toContain('out of office');
    expect(absence.keywords).toContain('E-Mail');
    absence.action();
    expect(idx.takeSettingsTarget()).toEqual({ section: 'mail', id: 'abwesenheit' });
  });
});

describe('finding and revealing blocks', () => {
  function dialog(html: string): HTMLElement {
    document.body.innerHTML = `<div class="modal"><div class="content"><div class="settings-head">Kopf</div>${html}</div></div>`;
    return document.querySelector('.content')!;
  }

  it('finds a block by its id, a legend, a heading or a label start', () => {
    const c = dialog(`
      <fieldset id="fs"><legend>Töne und  Meldungen</legend><input></fieldset>
      <h3>Anzeigesprache</h3>
      <label>Rechtschreibung prüfen <input type="checkbox"></label>
      <section id="einstellung-regeln"></section>`);
    expect(idx.findSettingElement(c, idx.settingById('toene')!)!.id).toBe('fs');
    expect(idx.findSettingElement(c, idx.settingById('sprache')!)!.tagName).toBe('H3');
    expect(idx.findSettingElement(c, idx.settingById('rechtschreibung')!)!.tagName).toBe('LABEL');
    expect(idx.findSettingElement(c, idx.settingById('regeln')!)!.tagName).toBe('SECTION');
    expect(idx.findSettingElement(c, idx.settingById('formate')!)).toBeNull();
    idx.labelSettingAnchors(c, 'language');
    expect(c.querySelector('h3')!.id).toBe('einstellung-sprache');
    expect((c.querySelector('label') as HTMLElement).dataset.setting).toBe('rechtschreibung');
    expect(c.querySelector('fieldset')!.id).toBe('fs'); // another section, and it has an id
  });

  it('reveals a block: scrolls, flashes and focuses its first control', () => {
    vi.useFakeTimers();
    const c = dialog(`<fieldset><legend>Abwesenheitsnotiz</legend><input type="hidden"><input id="on" type="checkbox"></fieldset>`);
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    idx.revealSetting(c, idx.settingById('abwesenheit')!, true);
    vi.advanceTimersByTime(50);
    const fs = c.querySelector('fieldset')!;
    expect(scrolled).toHaveBeenCalled();
    expect(fs.id).toBe('einstellung-abwesenheit');
    expect(fs.classList.contains('setting-flash')).toBe(true);
    expect(document.activeElement!.id).toBe('on');
    vi.advanceTimersByTime(2400);
    expect(fs.classList.contains('setting-flash')).toBe(false);
  });

  it('reports a block that never shows up and shows the section head instead', () => {
    vi.useFakeTimers();
    const c = dialog('');
    Element.prototype.scrollIntoView = vi.fn();
    const missing = vi.fn();
    idx.revealSetting(c, idx.settingById('abwesenheit')!, true, missing);
    vi.advanceTimersByTime(1000);
    expect(missing).not.toHaveBeenCalled();
    vi.advanceTimersByTime(700);
    expect(missing).toHaveBeenCalledTimes(1);
    const head = c.querySelector<HTMLElement>('.settings-head')!;
    expect(head.classList.contains('setting-flash')).toBe(true);
    expect(document.activeElement).toBe(head);
  });
});
