/**
 * Translation: the UI language and formatting locale, the language modules,
 * `t` and translators for other languages. German texts are the keys; a
 * language module maps them to the translation.
 */
import { errorText, interpolate, type TextVars } from './errors.ts';
import { pageControl } from './page.ts';

export * from './errors.ts';

export interface Language {
  code: string;
  name: string;
}

export const LANGUAGES: readonly Language[] = [
  { code: 'de', name: 'Deutsch' },
  { code: 'en', name: 'English (UK)' },
  { code: 'en-US', name: 'English (US)' },
  { code: 'az', name: 'Azərbaycan' },
  { code: 'be', name: 'Беларуская' },
  { code: 'bg', name: 'Български' },
  { code: 'bs', name: 'Bosanski' },
  { code: 'ca', name: 'Català' },
  { code: 'ceb', name: 'Cebuano' },
  { code: 'cs', name: 'Čeština' },
  { code: 'cy', name: 'Cymraeg' },
  { code: 'da', name: 'Dansk' },
  { code: 'el', name: 'Ελληνικά' },
  { code: 'es', name: 'Español' },
  { code: 'et', name: 'Eesti' },
  { code: 'eu', name: 'Euskara' },
  { code: 'fi', name: 'Suomi' },
  { code: 'fil', name: 'Filipino' },
  { code: 'fo', name: 'Føroyskt' },
  { code: 'fr', name: 'Français' },
  { code: 'fy', name: 'Frysk' },
  { code: 'ga', name: 'Gaeilge' },
  { code: 'gd', name: 'Gàidhlig' },
  { code: 'gl', name: 'Galego' },
  { code: 'hr', name: 'Hrvatski' },
  { code: 'hu', name: 'Magyar' },
  { code: 'hy', name: 'Հայերեն' },
  { code: 'is', name: 'Íslenska' },
  { code: 'it', name: 'Italiano' },
  { code: 'ka', name: 'ქართული' },
  { code: 'lb', name: 'Lëtzebuergesch' },
  { code: 'lt', name: 'Lietuvių' },
  { code: 'lv', name: 'Latviešu' },
  { code: 'mk', name: 'Македонски' },
  { code: 'mt', name: 'Malti' },
  { code: 'nb', name: 'Norsk' },
  { code: 'nl', name: 'Nederlands' },
  { code: 'pl', name: 'Polski' },
  { code: 'pt', name: 'Português (Portugal)' },
  { code: 'pt-BR', name: 'Português (Brasil)' },
  { code: 'rm', name: 'Rumantsch' },
  { code: 'ro', name: 'Română' },
  { code: 'ru', name: 'Русский' },
  { code: 'sk', name: 'Slovenčina' },
  { code: 'sl', name: 'Slovenščina' },
  { code: 'sq', name: 'Shqip' },
  { code: 'sr', name: 'Српски' },
  { code: 'sv', name: 'Svenska' },
  { code: 'tr', name: 'Türkçe' },
  { code: 'uk', name: 'Українська' },
];

/** Formatting regions offered by the settings; the empty text means automatic. */
export const regions: readonly string[] = [
  '', 'de-DE', 'de-AT', 'de-CH', 'en-GB', 'en-US', 'fr-FR', 'it-IT', 'es-ES', 'nl-NL', 'pl-PL', 'tr-TR', 'sv-SE',
];

export type TranslateFn = (text: string, vars?: TextVars) => string;

export interface Translator {
  lang: string;
  locale: string;
  t: TranslateFn;
}

type LanguageMap = Record<string, string>;
type ModuleLoader = () => Promise<unknown>;

// Each language is a chunk of its own, fetched only when needed.
const bundledModules = import.meta.glob('../../locales/*.json', { import: 'default' }) as Record<
  string,
  ModuleLoader
>;

function loadersByCode(modules: Record<string, ModuleLoader>): Map<string, ModuleLoader> {
  const byCode = new Map<string, ModuleLoader>();
  for (const [path, loader] of Object.entries(modules)) {
    const match = /([^/]+)\.json$/.exec(path);
    if (match?.[1]) byCode.set(match[1], loader);
  }
  return byCode;
}

let moduleLoaders = loadersByCode(bundledModules);

/**
 * Replaces where language modules come from (tests); keys are language codes.
 * @internal test seam
 */
export function setLanguageModules(loaders: Record<string, ModuleLoader>): void {
  moduleLoaders = new Map(Object.entries(loaders));
  mapCache.clear();
}

// ---------------------------------------------------------------------------
// Stored choices

const LANGUAGE_KEY = 'quorvel.language';
const REGION_KEYS = {
  region: 'quorvel.region',
  hourCycle: 'quorvel.hourCycle',
  spellcheck: 'quorvel.spellcheck',
  spellLang: 'quorvel.spellLang',
} as const;
export type RegionSettingName = keyof typeof REGION_KEYS;

function readLocal(key: string): string {
  try {
    return globalThis.localStorage?.getItem(key) ?? '';
  } catch {
    return '';
  }
}

export function regionSetting(name: RegionSettingName): string {
  return readLocal(REGION_KEYS[name]);
}

/** Stores the non-empty values, removes the empty ones, then reloads the page. */
export function saveRegionSettings(values: Partial<Record<RegionSettingName, string>>): void {
  for (const name of Object.keys(REGION_KEYS) as RegionSettingName[]) {
    const value = values[name];
    if (value === undefined) continue;
    try {
      if (value !== '') localStorage.setItem(REGION_KEYS[name], value);
      else localStorage.removeItem(REGION_KEYS[name]);
    } catch {
      // Storage unavailable: the defaults apply.
    }
  }
  pageControl.reload();
}

// ---------------------------------------------------------------------------
// Language and locale

const CODES = new Map(LANGUAGES.map((language) => [language.code.toLowerCase(), language.code]));

/** A code of `LANGUAGES` for a language tag, or undefined. */
export function supportedLanguage(tag?: string | null): string | undefined {
  if (!tag) return undefined;
  const exact = CODES.get(tag.toLowerCase());
  if (exact) return exact;
  let primary = tag.split('-')[0]!.toLowerCase();
  if (primary === 'no' || primary === 'nn') primary = 'nb';
  else if (primary === 'tl') primary = 'fil';
  return CODES.get(primary);
}

/** The UI language for a stored choice and the browser's preferred languages. */
export function chooseLanguage(stored: string | null | undefined, preferred: readonly string[]): string {
  const fromStore = supportedLanguage(stored);
  if (fromStore) return fromStore;
  for (const tag of preferred) {
    const code = supportedLanguage(tag);
    if (code) return code;
  }
  return 'en';
}

function browserLanguages(): readonly string[] {
  const nav = globalThis.navigator;
  if (!nav) return [];
  if (nav.languages && nav.languages.length > 0) return nav.languages;
  return nav.language ? [nav.language] : [];
}

/** The formatting tag of a language without region, clock or ISO choice. */
export function baseLocale(lang: string): string {
  if (lang === 'de') return 'de-DE';
  if (lang === 'en') return 'en-GB';
  if (lang === 'pt') return 'pt-PT';
  return lang;
}

const ISO_SUFFIX = '-x-iso';

/** Whether the platform's date formatter has locale data for exactly `tag`. */
export function dateFormatterResolves(tag: string): boolean {
  try {
    return new Intl.DateTimeFormat(tag).resolvedOptions().locale.toLowerCase() === tag.toLowerCase();
  } catch {
    return false;
  }
}

/** The formatting locale for a UI language and the stored region and clock. */
export function computeLocale(
  lang: string,
  region: string,
  hourCycle: string,
  resolves: (tag: string) => boolean = dateFormatterResolves,
): string {
  const base = baseLocale(lang);
  let tag = base;
  if (region !== '') {
    const [regionLanguage, country] = region.split('-');
    if (!country || regionLanguage!.toLowerCase() === base.split('-')[0]!.toLowerCase()) {
      tag = region;
    } else {
      const candidate = lang.split('-')[0] + '-' + country;
      if (resolves(candidate)) tag = candidate;
      else if (region === 'sv-SE') tag = base + ISO_SUFFIX;
      else tag = base;
    }
  }
  if (hourCycle === 'h23' || hourCycle === 'h12') {
    const iso = tag.endsWith(ISO_SUFFIX);
    if (iso) tag = tag.slice(0, -ISO_SUFFIX.length);
    tag += '-u-hc-' + hourCycle;
    if (iso) tag += ISO_SUFFIX;
  }
  return tag;
}

export const uiLanguage: string = chooseLanguage(readLocal(LANGUAGE_KEY), browserLanguages());
export const uiLocale: string = computeLocale(uiLanguage, regionSetting('region'), regionSetting('hourCycle'));

export function spellcheckEnabled(): boolean {
  return regionSetting('spellcheck') !== 'off';
}

export function spellcheckLanguage(): string {
  const chosen = regionSetting('spellLang');
  if (chosen !== '') return chosen;
  return uiLanguage === 'de' ? 'de-DE' : uiLanguage;
}

// ---------------------------------------------------------------------------
// Loading and translating

let uiMap: LanguageMap = {};
const mapCache = new Map<string, Promise<LanguageMap>>();

function asMap(value: unknown): LanguageMap {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
  const map: LanguageMap = {};
  for (const [key, text] of Object.entries(value)) if (typeof text === 'string') map[key] = text;
  return map;
}

/** The map of `code`; an empty map for German, a missing module or a failed load. */
async function fetchMap(code: string): Promise<LanguageMap> {
  if (code === 'de') return {};
  const loader = moduleLoaders.get(code);
  if (!loader) return {};
  try {
    return asMap(await loader());
  } catch {
    return {};
  }
}

/** Puts the UI language's map in place; texts shown before stay German. */
export async function loadLanguage(): Promise<void> {
  if (typeof document !== 'undefined') document.documentElement.lang = uiLanguage;
  if (uiLanguage === 'de') return;
  uiMap = await fetchMap(uiLanguage);
}

/** The translation of a German text in the UI language, placeholders filled. */
export function t(text: string, vars?: TextVars): string {
  const translated = uiMap[text];
  return interpolate(translated ? translated : text, vars);
}

/** `t` applied to the text an error carries; foreign texts pass through. */
export function errorMessage(value: unknown): string {
  const { text, vars } = errorText(value);
  return t(text, vars);
}

export const defaultTranslator: Translator = { lang: uiLanguage, locale: uiLocale, t };

function cachedMap(code: string): Promise<LanguageMap> {
  if (code === uiLanguage) return Promise.resolve(uiMap);
  let pending = mapCache.get(code);
  if (!pending) {
    pending = fetchMap(code);
    mapCache.set(code, pending);
  }
  return pending;
}

/** A translator for another language: its own text, else English, else German. */
export async function translatorFor(code?: string | null): Promise<Translator> {
  const lang = supportedLanguage(code);
  if (!lang || lang === uiLanguage) return defaultTranslator;
  const [own, english] = await Promise.all([
    cachedMap(lang),
    lang === 'de' || lang === 'en' ? Promise.resolve<LanguageMap>({}) : cachedMap('en'),
  ]);
  const translate: TranslateFn = (text, vars) => {
    let found = own[text];
    if (!found) found = english[text];
    return interpolate(found ? found : text, vars);
  };
  return { lang, locale: baseLocale(lang), t: translate };
}

// ---------------------------------------------------------------------------
// ISO dates: a locale tag ending in "-x-iso" formats numeric dates as
// YYYY-MM-DD and everything else as the tag without the ending.

type Locales = string | readonly string[] | undefined;

function hasIsoSuffix(locales: unknown): boolean {
  const first = Array.isArray(locales) ? locales[0] : locales;
  return typeof first === 'string' && first.toLowerCase().endsWith(ISO_SUFFIX);
}

function stripIso<L>(locales: L): L {
  const strip = (tag: unknown) =>
    typeof tag === 'string' && tag.toLowerCase().endsWith(ISO_SUFFIX) ? tag.slice(0, -ISO_SUFFIX.length) : tag;
  return (Array.isArray(locales) ? locales.map(strip) : strip(locales)) as L;
}

const DATE_PARTS = new Set(['year', 'month', 'day']);

/** Rewrites the numeric date parts as year-month-day; anything else stays. */
export function rewriteIsoParts(parts: Intl.DateTimeFormatPart[], fullYear: string): Intl.DateTimeFormatPart[] {
  const positions = parts.flatMap((part, index) => (DATE_PARTS.has(part.type) ? [index] : []));
  if (positions.length < 2) return parts;
  const first = positions[0]!;
  const last = positions[positions.length - 1]!;
  for (let i = first; i <= last; i++) {
    const type = parts[i]!.type;
    if (!DATE_PARTS.has(type) && type !== 'literal') return parts;
  }
  const month = parts.find((part) => part.type === 'month');
  if (month && !/^\d+$/.test(month.value)) return parts;
  const pick = (type: string) => parts.slice(first, last + 1).find((part) => part.type === type);
  const replaced: Intl.DateTimeFormatPart[] = [];
  for (const type of ['year', 'month', 'day'] as const) {
    const part = pick(type);
    if (!part) continue;
    let value = part.value;
    if (type === 'year' && value.length < 4) value = fullYear;
    else if (type !== 'year') value = value.padStart(2, '0');
    if (replaced.length > 0) replaced.push({ type: 'literal', value: '-' });
    replaced.push({ type, value });
  }
  const after = parts.slice(last + 1);
  if (after[0]?.type === 'literal' && after[0].value.startsWith('.')) {
    const rest = after[0].value.slice(1);
    if (rest === '') after.shift();
    else after[0] = { type: 'literal', value: rest };
  }
  return [...parts.slice(0, first), ...replaced, ...after];
}

const DATE_FIELDS = ['weekday', 'era', 'year', 'month', 'day', 'dateStyle'] as const;
const TIME_FIELDS = ['dayPeriod', 'hour', 'minute', 'second', 'fractionalSecondDigits', 'timeStyle'] as const;

function namesAny(options: Intl.DateTimeFormatOptions | undefined, fields: readonly string[]): boolean {
  return !!options && fields.some((field) => (options as Record<string, unknown>)[field] !== undefined);
}

let isoInstalled = false;

/** Installs the "-x-iso" handling into the platform's date formatting, once. */
export function installIsoDateFormatting(): void {
  if (isoInstalled) return;
  isoInstalled = true;
  const Native = Intl.DateTimeFormat;

  function IsoDateTimeFormat(locales?: Locales, options?: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
    const inner = new Native(stripIso(locales) as string | string[] | undefined, options);
    if (!hasIsoSuffix(locales)) return inner;
    const yearFormat = new Native('en-US', { year: 'numeric', timeZone: inner.resolvedOptions().timeZone });
    const nativeParts = inner.formatToParts.bind(inner);
    const formatToParts = (date?: Date | number) => {
      const when = date ?? Date.now();
      return rewriteIsoParts(nativeParts(when), yearFormat.format(when));
    };
    Object.defineProperty(inner, 'formatToParts', { value: formatToParts, configurable: true });
    Object.defineProperty(inner, 'format', {
      value: (date?: Date | number) =>
        formatToParts(date)
          .map((part) => part.value)
          .join(''),
      configurable: true,
    });
    return inner;
  }
  IsoDateTimeFormat.prototype = Native.prototype;
  IsoDateTimeFormat.supportedLocalesOf = (locales: Locales, options?: { localeMatcher?: "lookup" | "best fit" }) =>
    Native.supportedLocalesOf(stripIso(locales) as string | string[], options);
  (Intl as { DateTimeFormat: unknown }).DateTimeFormat = IsoDateTimeFormat;

  const proto = Date.prototype;
  const nativeString = proto.toLocaleString;
  const nativeDate = proto.toLocaleDateString;
  const nativeTime = proto.toLocaleTimeString;
  const viaIso = (date: Date, locales: Locales, options: Intl.DateTimeFormatOptions) =>
    Number.isNaN(date.getTime()) ? 'Invalid Date' : IsoDateTimeFormat(locales, options).format(date);
  type LocaleMethod = (this: Date, locales?: Locales, options?: Intl.DateTimeFormatOptions) => string;
  (proto.toLocaleString as LocaleMethod) = function (this: Date, locales, options) {
    if (!hasIsoSuffix(locales)) return nativeString.call(this, locales as string, options);
    const filled = { ...options };
    if (!namesAny(options, DATE_FIELDS) && !namesAny(options, TIME_FIELDS)) {
      Object.assign(filled, { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' });
    }
    return viaIso(this, locales, filled);
  };
  (proto.toLocaleDateString as LocaleMethod) = function (this: Date, locales, options) {
    if (!hasIsoSuffix(locales)) return nativeDate.call(this, locales as string, options);
    const filled = { ...options };
    if (!namesAny(options, DATE_FIELDS)) Object.assign(filled, { year: 'numeric', month: 'numeric', day: 'numeric' });
    return viaIso(this, locales, filled);
  };
  (proto.toLocaleTimeString as LocaleMethod) = function (this: Date, locales, options) {
    return nativeTime.call(this, stripIso(locales) as string, options);
  };
}

// Installed at load, before anything formats a date.
if (uiLocale.endsWith(ISO_SUFFIX)) installIsoDateFormatting();
