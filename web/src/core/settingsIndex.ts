/**
 * The settings index: every block of the settings dialog with a stable id,
 * its section, a German label, a one-line description, search words and the
 * texts by which its element is found in the rendered dialog. On it rest the
 * settings search, the command-palette entries, the address parameter
 * "einstellung" and the resolution of the target with which any module
 * opens the settings dialog (the opening itself is in settingsOpen.ts, light
 * enough for the first screen's buttons).
 */
import { markText, t } from './i18n.ts';
import { openSettings, pendingSettingsText, takePendingSettingsText } from './settingsOpen.ts';

export const SETTINGS_SECTIONS = Object.freeze({
  general: markText('Allgemein'),
  language: markText('Sprache und Region'),
  mail: markText('E-Mail'),
  signatures: markText('Signaturen'),
  calendar: markText('Kalender'),
  contacts: markText('Kontakte'),
  chat: markText('Messenger'),
  phone: markText('Telefonie'),
  office: markText('Office'),
  cloud: markText('Cloud-Speicher'),
  ai: markText('KI-Assistent'),
  accessibility: markText('Barrierefreiheit'),
  privacy: markText('Datenschutz'),
  booking: markText('Terminbuchung'),
  crm: markText('CRM & ERP'),
  check: markText('Verbindungen prüfen'),
});
export type SettingsSection = keyof typeof SETTINGS_SECTIONS;

export interface SettingsItem {
  id: string;
  section: SettingsSection;
  label: string;
  description: string;
  synonyms: readonly string[];
  /** Texts that find the block's element; empty: the block is its section's top. */
  anchors: readonly string[];
}

export interface SettingsHit {
  entry: SettingsItem;
  score: number;
  via: 'label' | 'synonym' | 'section' | 'description';
  synonym?: string;
}

export interface SettingsTarget {
  section: SettingsSection;
  id?: string;
}

export interface SearchOptions {
  translate?: (text: string) => string;
  available?: (item: SettingsItem) => boolean;
  limit?: number;
}

// id, section, label, description, synonyms (comma-separated), anchors (undefined: the label; []: none)
type Row = [string, SettingsSection, string, string, string, (readonly string[])?];

const NONE: readonly string[] = [];

const ROWS: Row[] = [
  ['darstellung', 'general', 'Darstellung', 'Hell, dunkel oder wie das System',
    'design, dunkel, dunkelmodus, dunkles design, nachtmodus, hell, farbe, farben, aussehen, theme, dark mode, dark, light, schwarz, weiß'],
  ['vertraute-ansicht', 'general', 'Vertraute Ansicht', 'Aufbau und Begriffe wie im gewohnten Mailprogramm',
    'gewohnt, umstieg, klassisch, layout, ansicht, familiar view, classic'],
  ['tipps', 'general', 'Tipps', 'Kurze Hinweise zu Funktionen ein- oder ausschalten',
    'hinweise, tipp, hilfe, einführung, tips, hints, onboarding'],
  ['wischgesten', 'general', 'Wischgesten', 'Was Wischen nach links und rechts in der Liste tut',
    'wischen, gesten, swipe, touch, smartphone, tablet, links wischen, rechts wischen'],
  ['einladen', 'general', 'Kolleginnen und Kollegen einladen', 'Anderen einen Link zur App schicken',
    'einladen, empfehlen, team, kollegen, weitersagen, invite, share'],
  ['abmelden', 'general', 'Abmelden', 'Alle Konten auf diesem Gerät abmelden',
    'abmelden, ausloggen, konto entfernen, logout, sign out, log out'],
  ['sprache', 'language', 'Anzeigesprache', 'Sprache der Oberfläche',
    'sprache, deutsch, englisch, language, übersetzung der oberfläche, locale'],
  ['formate', 'language', 'Datum, Uhrzeit und Zahlen', 'Region, 24-Stunden-Uhr und Datumsformat',
    'datum, uhrzeit, zahlen, region, format, 24 stunden, 12 stunden, am pm, date, time, number format'],
  ['rechtschreibung', 'language', 'Rechtschreibung', 'Rechtschreibprüfung und ihre Sprache',
    'rechtschreibprüfung, korrektur, tippfehler, spellcheck, spelling, wörterbuch'],
  ['erinnerungen', 'mail', 'Erinnerungen', 'Wann und wie an Termine und Mails erinnert wird',
    'erinnerung, reminder, wecker, alarm, vorher erinnern, zurückstellen'],
  ['toene', 'mail', 'Töne und Meldungen', 'Klänge und Benachrichtigungen bei neuen Mails',
    'ton, töne, klang, sound, benachrichtigung, benachrichtigungen, meldung, notification, notifications, stumm, lautlos'],
  ['push', 'mail', 'Push-Benachrichtigungen auf diesem Gerät', 'Neue Mails auch bei geschlossener App melden',
    'push, push nachrichten, web push, benachrichtigung, mitteilungen, notifications'],
  ['hintergrund', 'mail', 'Im Hintergrund', 'Beim Schließen weiterlaufen und neue Mails melden',
    'hintergrund, autostart, beim start, weiterlaufen, tray, taskleiste, minimieren, background'],
  ['uebersetzen', 'mail', 'Übersetzen', 'Mails in anderen Sprachen übersetzen',
    'übersetzung, übersetzen, fremdsprache, translate, translation, automatisch übersetzen'],
  ['senden-rueckgaengig', 'mail', 'Senden rückgängig', 'Wie lange sich das Senden zurücknehmen lässt',
    'rückgängig, zurückholen, widerrufen, undo send, verzögert senden, sekunden'],
  ['nach-archivieren', 'mail', 'Nach dem Archivieren oder Löschen', 'Welche Mail danach geöffnet wird',
    'nach dem löschen, nächste mail, vorherige mail, after delete, after archive, weiter'],
  ['abwesenheit', 'mail', 'Abwesenheitsnotiz', 'Automatische Antworten während Urlaub oder Abwesenheit',
    'urlaub, abwesend, abwesenheit, abwesenheitsassistent, automatische antwort, automatische antworten, autoresponder, auto reply, out of office, ooo, ferien, krank, krankheit, nicht erreichbar, vertretung, elternzeit, dienstreise, vacation'],
  ['posteingang', 'mail', 'Posteingang: Relevant / Sonstige', 'Wichtige Mails von Newslettern und Werbung trennen',
    'relevant, sonstige, fokussiert, focused inbox, newsletter, werbung, sortieren', ['Posteingang']],
  ['absender-pruefen', 'mail', 'Neue Absender prüfen', 'Erste Mails unbekannter Absender erst annehmen oder blockieren',
    'unbekannte absender, blockieren, annehmen, screener, spam, filter, neue absender',
    ['Neue Absender prüfen – erste Mails unbekannter Absender erst annehmen oder blockieren']],
  ['regeln', 'mail', 'Regeln', 'Mails automatisch verschieben, markieren oder weiterleiten',
    'regel, filter, automatisch verschieben, sortieren, rules, weiterleitung, ordner regeln'],
  ['ki-kategorien', 'mail', 'KI-Kategorien', 'Mails von der KI in Kategorien einordnen lassen',
    'kategorien, kategorisieren, labels, etiketten, automatisch einordnen, categories, ai'],
  ['import', 'mail', 'Mails aus anderen Programmen übernehmen', 'Mails und Ordner aus einem anderen Mailprogramm holen',
    'import, importieren, übernehmen, mbox, archiv, altes programm, migration'],
  ['kontouebernahme', 'mail', 'Umzug Mailprogramme', 'Konten und Einstellungen eines anderen Programms übernehmen',
    'umzug, wechsel, konten übernehmen, anderes mailprogramm, migration, move accounts'],
  ['eu-umzug', 'mail', 'Umzug zu einem EU-Anbieter', 'Postfach zu einem Anbieter in der EU umziehen',
    'eu, europa, anbieter wechseln, dsgvo, provider, umziehen, postfach umzug'],
  ['was-ihr-server-kann', 'mail', 'Was Ihr Server kann', 'Welche Funktionen der Mailserver unterstützt',
    'server, funktionen, imap, fähigkeiten, capabilities, idle, push vom server'],
  ['geteilte-postfaecher', 'mail', 'Geteilte Postfächer', 'Postfächer, auf die Sie zusätzlich Zugriff haben',
    'geteiltes postfach, gemeinsames postfach, shared mailbox, team postfach, delegation, stellvertretung'],
  ['phishing', 'mail', 'Phishing melden', 'Wohin verdächtige Mails gemeldet werden',
    'phishing, betrug, verdächtig, melden, spam melden, report phishing, sicherheit'],
  ['stummgeschaltet', 'mail', 'Stummgeschaltet', 'Unterhaltungen, die nicht mehr gemeldet werden',
    'stumm, stummschalten, unterhaltung ignorieren, mute, muted, ruhig'],
  ['links-erkennen', 'mail', 'Links beim Schreiben', 'Adressen beim Tippen als Links erkennen und säubern',
    'links, verlinken, automatisch verlinken, tracking entfernen, url, autolink'],
  ['mail-links', 'mail', 'E-Mail-Links', 'Diese App für mailto-Links verwenden',
    'mailto, standardprogramm, standard mailprogramm, default mail app, links öffnen'],
  ['signaturen', 'signatures', 'Signaturen', 'Standard-Signatur je Absender, Firmensignatur und Pflichtangaben',
    'signatur, unterschrift, grußformel, gruß, fußzeile, footer, impressum, pflichtangaben, visitenkarte, vcard, vcf, abbinder, signaturvorlagen, signaturvorlage, vorlage, signaturen und briefpapier, signature',
    NONE],
  ['briefpapier', 'signatures', 'Persönliches Briefpapier', 'Hintergrund und Schrift für eigene Mails',
    'briefpapier, vorlage, hintergrund, schriftart, stationery, design der mail'],
  ['meine-angaben', 'signatures', 'Meine Angaben für Variablen', 'Name, Position und Telefon für Platzhalter',
    'variablen, platzhalter, meine daten, position, telefonnummer, placeholder, profil'],
  ['kalender-verbinden', 'calendar', 'Kalender und Kontakte verbinden', 'CalDAV, CardDAV und andere Kalender einbinden',
    'caldav, carddav, kalender verbinden, kontakte verbinden, synchronisieren, sync, icloud, nextcloud',
    ['Kalender und Kontakte verbinden', 'Kalender und Kontakte']],
  ['arbeitszeit', 'calendar', 'Arbeitszeit', 'Beginn und Ende des Arbeitstags',
    'arbeitszeit, arbeitstag, bürozeiten, working hours, arbeitsbeginn, feierabend'],
  ['neue-termine', 'calendar', 'Neue Termine', 'Dauer und Erinnerung neuer Termine',
    'termin, termine, dauer, standarddauer, besprechung, meeting, event, standard erinnerung'],
  ['kalender-wahl', 'calendar', 'Diesen Kalender verwenden', 'In welchen Kalender neue Termine kommen',
    'standardkalender, kalender auswählen, default calendar, kalender wählen'],
  ['feiertage', 'calendar', 'Feiertage im Kalender', 'Gesetzliche Feiertage Ihres Bundeslands anzeigen',
    'feiertag, feiertage, bundesland, holidays, ferien, freie tage'],
  ['kalender-abos', 'calendar', 'Abonnierte Kalender', 'Kalender aus einer ICS-Adresse einbinden',
    'abo, abonnement, ics, ical, kalender abonnieren, subscription, webcal'],
  ['online-besprechungen', 'calendar', 'Online-Besprechungen', 'Videokonferenzen zu Terminen hinzufügen',
    'video, videokonferenz, online meeting, teams, zoom, jitsi, webex, besprechungslink'],
  ['kontakte-anzeige', 'contacts', 'Kontakte: Namen und Sortierung', 'Reihenfolge von Vor- und Nachname',
    'vorname, nachname, sortierung, anzeige, name format, sort contacts', ['Anzeige']],
  ['messenger', 'chat', 'Messenger verbinden', 'Chat-Dienste in der App zusammenführen',
    'chat, messenger, slack, teams chat, telegram, whatsapp, matrix, webex', NONE],
  ['chat-lesebestaetigungen', 'chat', 'Lesebestätigungen senden', 'Anderen zeigen, dass Sie Nachrichten gelesen haben',
    'gelesen, lesebestätigung, read receipts, häkchen, gesehen', ['Lesebestätigungen']],
  ['telefonie', 'phone', 'Telefonie', 'Anrufe, Anruferkennung und Wählen',
    'telefon, anruf, anrufen, wählen, sip, anruferkennung, telefonanlage, phone, call', NONE],
  ['office', 'office', 'Office für Anhänge', 'Womit Word-, Excel- und PowerPoint-Anhänge geöffnet werden',
    'word, excel, powerpoint, dokumente, anhänge bearbeiten, libreoffice, office'],
  ['cloud', 'cloud', 'Cloud-Speicher', 'Cloud-Dienste für Dateien verbinden',
    'cloud, dropbox, onedrive, google drive, nextcloud, dateien, speicher', NONE],
  ['grosse-anhaenge', 'cloud', 'Große Anhänge', 'Große Dateien als Link statt als Anhang senden',
    'großer anhang, große dateien, dateigröße, link statt anhang, large attachments, upload'],
  ['ki-anbieter', 'ai', 'KI-Assistent: Anbieter', 'Welcher KI-Dienst Texte schreibt und zusammenfasst',
    'ki, künstliche intelligenz, ai, openai, chatgpt, modell, anbieter, api schlüssel, ollama', ['Anbieter']],
  ['ki-datenschutz', 'ai', 'KI-Assistent: Datenschutz', 'Was die KI sehen darf und was auf dem Gerät bleibt',
    'ki datenschutz, ai privacy, lokal, daten weitergeben, crm kontext', ['Datenschutz']],
  ['lesbarkeit', 'accessibility', 'Schriftgröße und Bewegungen', 'Größere Schrift und weniger Animationen',
    'schriftgröße, schrift, größer, zoom, animation, bewegung reduzieren, lesbarkeit, font size, reduced motion',
    ['Lesbarkeit']],
  ['tastaturkuerzel', 'accessibility', 'Tastaturkürzel', 'Tastenkombinationen und Einzeltasten',
    'tastatur, kürzel, shortcuts, hotkeys, tastenkombination, keyboard'],
  ['externe-bilder', 'privacy', 'Externe Bilder in Mails', 'Bilder aus dem Internet nur auf Wunsch laden',
    'bilder, externe inhalte, bilder laden, images, remote content, nachladen'],
  ['verfolgung', 'privacy', 'Zählpixel und Link-Verfolgung', 'Tracking in Mails blockieren',
    'tracking, zählpixel, tracker, verfolgung, lesebestätigung, spy pixel, link tracking',
    ['Verfolgung', 'Zählpixel und Link-Verfolgung']],
  ['sichern', 'privacy', 'Einstellungen sichern und übernehmen', 'Einstellungen und Schlüssel per Datei auf ein anderes Gerät übertragen',
    'backup, sicherung, sichern, export, exportieren, importieren einstellungen, übertragen, anderes gerät, neuer rechner, desktop-version, alle geräte',
    ['Einstellungen & Schlüssel']],
  ['nutzungsdaten', 'privacy', 'Nutzungszahlen und Feedback', 'Anonyme Nutzungszahlen senden oder abschalten',
    'statistik, nutzungsstatistik, telemetrie, anonym, feedback, usage, analytics'],
  ['geraetedaten', 'privacy', 'Daten auf diesem Gerät', 'Lokal gespeicherte Daten ansehen und löschen',
    'lokale daten, cache, speicher, löschen, zurücksetzen, datenbank, gerät'],
  ['buchungsseite', 'booking', 'Buchungsseite', 'Eine öffentliche Seite, auf der andere Termine buchen',
    'buchung, termin buchen, terminbuchung, booking, calendly, online buchen, buchungslink'],
  ['buchung-personen', 'booking', 'Personen', 'Wer auf der Buchungsseite gebucht werden kann',
    'personen, mitarbeiter, team, ressourcen, wer bucht'],
  ['buchung-bezahlung', 'booking', 'Bezahlung', 'Zahlungen und Ausfallgebühren für Buchungen',
    'bezahlen, zahlung, payment, stripe, paypal, preis, gebühr, ausfallgebühr'],
  ['buchung-buchungen', 'booking', 'Buchungen', 'Eingegangene Buchungen ansehen und verwalten',
    'buchungen, reservierungen, liste, bookings, absagen, stornieren'],
  ['buchung-mitglied', 'booking', 'Mitglied einer Buchungsseite', 'Bei der Buchungsseite eines Teams mitmachen',
    'mitglied, beitreten, team seite, einladung, member, join'],
  ['crm', 'crm', 'CRM & ERP verbinden', 'Kundensysteme und Warenwirtschaft anbinden',
    'crm, erp, kunden, hubspot, salesforce, pipedrive, odoo, warenwirtschaft, buchhaltung', NONE],
  ['crm-ablegen', 'crm', 'Automatisch ablegen', 'Mails automatisch beim Kunden im CRM ablegen',
    'ablegen, protokollieren, archivieren im crm, kundenakte, log emails, auto log'],
  ['verbindungen', 'check', 'Verbindungen prüfen', 'Testen, ob Server und Dienste erreichbar sind',
    'verbindung, test, diagnose, erreichbar, fehler, problem, server prüfen, connection check', NONE],
];

function splitSynonyms(text: string): string[] {
  return text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

export const SETTINGS_INDEX: readonly SettingsItem[] = Object.freeze(
  ROWS.map(([id, section, label, description, synonyms, anchors]) =>
    Object.freeze({
      id,
      section,
      label: markText(label),
      description: markText(description),
      synonyms: Object.freeze(splitSynonyms(synonyms)),
      anchors: Object.freeze([...(anchors ?? [label])]),
    }),
  ),
);

export const SETTINGS_QUICK_PICKS: readonly string[] = Object.freeze([
  'abwesenheit',
  'signaturen',
  'darstellung',
  'toene',
  'sprache',
  'lesbarkeit',
]);

const byId = new Map(SETTINGS_INDEX.map((item) => [item.id, item]));

export function settingById(id: string): SettingsItem | undefined {
  return byId.get(id);
}

function isSection(key: string): key is SettingsSection {
  return Object.hasOwn(SETTINGS_SECTIONS, key);
}

// ---------------------------------------------------------------------------
// Folding and scoring

/** Lower case, ß as ss, accents and umlaut dots dropped, other characters as single blanks. */
export function normalizeSearchText(text: string): string {
  return text
    .toLowerCase()
    .replace(/ß/g, 'ss')
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .replace(/[^\p{L}\p{N}@]+/gu, ' ')
    .trim();
}

/** The folded text with ä, ö and ü written as ae, oe and ue. */
export function foldUmlauts(text: string): string {
  return normalizeSearchText(text.toLowerCase().replace(/ä/g, 'ae').replace(/ö/g, 'oe').replace(/ü/g, 'ue'));
}

/** Whether two words are at most one insertion, deletion, substitution or swap of neighbours apart. */
export function withinOneEdit(first: string, second: string): boolean {
  if (first === second) return true;
  if (Math.abs(first.length - second.length) > 1) return false;
  let i = 0;
  let j = 0;
  let edits = 0;
  while (i < first.length && j < second.length) {
    if (first[i] === second[j]) {
      i++;
      j++;
      continue;
    }
    if (edits === 1) return false;
    edits = 1;
    if (first.length > second.length) i++;
    else if (second.length > first.length) j++;
    else if (i + 1 < first.length && j + 1 < second.length && first[i + 1] === second[j] && first[i] === second[j + 1]) {
      i += 2;
      j += 2;
    } else {
      i++;
      j++;
    }
  }
  return edits + (first.length - i) + (second.length - j) <= 1;
}

/** The score of one folded query word against one folded field text. */
export function scoreSearchWord(word: string, field: string): number {
  if (field === '') return 0;
  if (field === word) return 100;
  if (field.startsWith(word)) return 80;
  const fieldWords = field.split(' ');
  if (fieldWords.some((w) => w.startsWith(word))) return 65;
  if (word.length >= 3 && field.includes(word)) return 45;
  if (word.length >= 5 && fieldWords.some((w) => withinOneEdit(word, w.slice(0, word.length)) || withinOneEdit(word, w)))
    return 25;
  return 0;
}

interface Field {
  text: string;
  weight: number;
  via: SettingsHit['via'];
  synonym?: string;
}

function fieldsOf(item: SettingsItem, translate: (text: string) => string): Field[] {
  const raw: Array<Omit<Field, 'text'> & { source: string }> = [];
  const withTranslation = (source: string, weight: number, via: SettingsHit['via']) => {
    raw.push({ source, weight, via });
    const translated = translate(source);
    if (translated !== source) raw.push({ source: translated, weight, via });
  };
  withTranslation(item.label, 1, 'label');
  for (const synonym of item.synonyms) raw.push({ source: synonym, weight: 0.75, via: 'synonym', synonym });
  withTranslation(SETTINGS_SECTIONS[item.section], 0.4, 'section');
  withTranslation(item.description, 0.3, 'description');
  const fields: Field[] = [];
  for (const { source, ...rest } of raw) {
    const folded = normalizeSearchText(source);
    fields.push({ ...rest, text: folded });
    const umlauts = foldUmlauts(source);
    if (umlauts !== folded) fields.push({ ...rest, text: umlauts });
  }
  return fields;
}

function queryWords(query: string): string[] {
  return normalizeSearchText(query)
    .split(' ')
    .filter((w) => w !== '');
}

/** The ranked hits of a query over the index. */
export function searchSettings(query: string, options: SearchOptions = {}): SettingsHit[] {
  const translate = options.translate ?? ((text: string) => text);
  const limit = options.limit ?? 20;
  const words = queryWords(query);
  if (words.length === 0) return [];
  const umlautWords = foldUmlauts(query)
    .split(' ')
    .filter((w) => w !== '');
  const hits: Array<SettingsHit & { order: number }> = [];
  SETTINGS_INDEX.forEach((item, order) => {
    if (options.available && !options.available(item)) return;
    const fields = fieldsOf(item, translate);
    let total = 0;
    let bestValue = -1;
    let bestField: Field | undefined;
    for (let k = 0; k < words.length; k++) {
      const candidates = [words[k]!];
      const umlaut = umlautWords[k];
      if (umlaut !== undefined && umlaut !== words[k]) candidates.push(umlaut);
      let value = 0;
      let field: Field | undefined;
      for (const f of fields) {
        for (const word of candidates) {
          const v = scoreSearchWord(word, f.text) * f.weight;
          if (v > value) {
            value = v;
            field = f;
          }
        }
      }
      if (value === 0) return;
      total += value;
      if (value > bestValue) {
        bestValue = value;
        bestField = field;
      }
    }
    const hit: SettingsHit & { order: number } = { entry: item, score: total, via: bestField!.via, order };
    if (bestField!.via === 'synonym') hit.synonym = bestField!.synonym!;
    hits.push(hit);
  });
  hits.sort((a, b) => b.score - a.score || a.order - b.order);
  return hits.slice(0, limit).map(({ order: _order, ...hit }) => hit);
}

/** An item id, a section key or free words as a settings target. */
export function resolveSettingsTarget(text: string, options: SearchOptions = {}): SettingsTarget | null {
  const key = text.trim().toLowerCase();
  if (key === '') return null;
  const item = byId.get(key);
  if (item && (!options.available || options.available(item))) return { section: item.section, id: item.id };
  if (isSection(key)) return { section: key };
  const [best] = searchSettings(key.replace(/[-_]+/g, ' '), { ...options, limit: 1 });
  return best ? { section: best.entry.section, id: best.entry.id } : null;
}

export interface HighlightRun {
  text: string;
  match: boolean;
}

/** The text cut into runs, marking the characters that the query's words hit. */
export function splitHighlight(text: string, query: string): HighlightRun[] {
  const words = queryWords(query);
  if (words.length === 0 || text === '') return [{ text, match: false }];
  const chars = Array.from(text);
  let folded = '';
  const origin: number[] = [];
  chars.forEach((c, index) => {
    const f = normalizeSearchText(c) || ' ';
    for (const unit of f) {
      folded += unit;
      origin.push(index);
    }
  });
  const foldedChars = Array.from(folded);
  const flags = new Array<boolean>(chars.length).fill(false);
  for (const word of words) {
    const wordChars = Array.from(word);
    let from = 0;
    for (;;) {
      const at = indexOfChars(foldedChars, wordChars, from);
      if (at < 0) break;
      const before = at > 0 ? foldedChars[at - 1]! : '';
      if (wordChars.length >= 3 || at === 0 || !/[\p{L}\p{N}]/u.test(before)) {
        for (let k = at; k < at + wordChars.length; k++) flags[origin[k]!] = true;
      }
      from = at + wordChars.length;
    }
  }
  const runs: HighlightRun[] = [];
  chars.forEach((c, index) => {
    const last = runs[runs.length - 1];
    if (last && last.match === flags[index]) last.text += c;
    else runs.push({ text: c, match: flags[index]! });
  });
  return runs;
}

function indexOfChars(haystack: string[], needle: string[], from: number): number {
  outer: for (let i = from; i + needle.length <= haystack.length; i++) {
    for (let k = 0; k < needle.length; k++) if (haystack[i + k] !== needle[k]) continue outer;
    return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Opening the settings at a target

export { OPEN_SETTINGS_EVENT, openSettings } from './settingsOpen.ts';

/** The target of the last openSettings call, resolved in the index; null for none. */
export function pendingSettingsTarget(): SettingsTarget | null {
  const text = pendingSettingsText();
  return text === null ? null : resolveSettingsTarget(text, { translate: t });
}

/** The pending target, resolved, and taken: a second call answers null. */
export function takeSettingsTarget(): SettingsTarget | null {
  const text = takePendingSettingsText();
  return text === null ? null : resolveSettingsTarget(text, { translate: t });
}

/** The address parameter "einstellung", removed from the address; null when absent. */
export function settingsParamTarget(): string | null {
  if (typeof window === 'undefined' || typeof location === 'undefined') return null;
  let url: URL;
  try {
    url = new URL(location.href);
  } catch {
    return null;
  }
  const value = url.searchParams.get('einstellung');
  if (value === null) return null;
  url.searchParams.delete('einstellung');
  try {
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
  } catch {
    // the address stays as it is
  }
  return value;
}

export interface PaletteCommand {
  id: string;
  label: string;
  keywords: string;
  action: () => void;
}

/** One command-palette entry per item, in index order. */
export function settingsCommands(): PaletteCommand[] {
  return SETTINGS_INDEX.map((item) => ({
    id: 'setting-' + item.id,
    label: t('Einstellung: {name}', { name: t(item.label) }),
    keywords: [
      item.label,
      t(SETTINGS_SECTIONS[item.section]),
      SETTINGS_SECTIONS[item.section],
      t(item.description),
      ...item.synonyms,
    ].join(' '),
    action: () => openSettings(item.id),
  }));
}

// ---------------------------------------------------------------------------
// Finding and revealing a block in the rendered dialog

export function settingElementId(id: string): string {
  return 'einstellung-' + id;
}

/** The block's element inside the dialog's content container, or null. */
export function findSettingElement(container: Element, item: SettingsItem): HTMLElement | null {
  const byElementId = container.querySelector<HTMLElement>(`[id="${settingElementId(item.id)}"]`);
  if (byElementId) return byElementId;
  for (const anchor of item.anchors) {
    const forms = new Set([normalizeSearchText(t(anchor)), normalizeSearchText(anchor)]);
    for (const el of container.querySelectorAll<HTMLElement>('legend, h3, h4')) {
      if (!forms.has(normalizeSearchText(el.textContent ?? ''))) continue;
      if (el.tagName === 'LEGEND') return el.parentElement instanceof HTMLElement ? el.parentElement : el;
      return el;
    }
    for (const el of container.querySelectorAll<HTMLElement>('label, button')) {
      const text = normalizeSearchText(el.textContent ?? '');
      for (const form of forms) if (form !== '' && text.startsWith(form)) return el;
    }
  }
  return null;
}

function mark(el: HTMLElement, item: SettingsItem): void {
  if (el.id) return;
  el.id = settingElementId(item.id);
  el.dataset.setting = item.id;
}

/** Gives every found block of a section its element id and data attribute. */
export function labelSettingAnchors(container: Element, section: SettingsSection): void {
  for (const item of SETTINGS_INDEX) {
    if (item.section !== section || item.anchors.length === 0) continue;
    const el = findSettingElement(container, item);
    if (el) mark(el, item);
  }
}

export function prefersReducedMotion(): boolean {
  if (typeof document !== 'undefined' && document.documentElement.dataset.motion === 'reduced') return true;
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

export { isCoarsePointer } from './settingsOpen.ts';

const FLASH_CLASS = 'setting-flash';

function focusTarget(target: HTMLElement): void {
  const focusable = (el: Element | null): el is HTMLElement => el instanceof HTMLElement;
  let el: HTMLElement | null = null;
  if (target.matches('input, select, textarea, button')) el = target;
  else {
    const input = [...target.querySelectorAll<HTMLInputElement>('input')].find((i) => i.type !== 'hidden' && !i.disabled);
    el =
      input ??
      [...target.querySelectorAll<HTMLElement>('select, textarea, button')].find(
        (c) => !(c as HTMLButtonElement).disabled,
      ) ??
      null;
  }
  if (!focusable(el)) {
    if (!target.hasAttribute('tabindex')) target.tabIndex = -1;
    el = target;
  }
  el.focus({ preventScroll: true });
}

/**
 * Scrolls the block into view at the top of its scrolling area, holds it
 * there while late content settles, flashes it and, when asked, focuses its
 * first control. A block that never shows up is reported through onMissing,
 * and the section's head is shown instead.
 */
export function revealSetting(
  container: HTMLElement,
  item: SettingsItem,
  focus: boolean,
  onMissing?: () => void,
): void {
  const frame = (fn: () => void) =>
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => fn()) : setTimeout(fn, 16);
  frame(() => frame(() => locate(0)));

  function locate(tries: number): void {
    let el = item.anchors.length > 0 ? findSettingElement(container, item) : null;
    if (item.anchors.length > 0 && !el) {
      if (tries < 15) {
        setTimeout(() => locate(tries + 1), 100);
        return;
      }
      onMissing?.();
    }
    if (el) mark(el, item);
    el ??= container.querySelector<HTMLElement>('.settings-head') ?? container;
    show(el);
  }

  function show(target: HTMLElement): void {
    const reduced = prefersReducedMotion();
    target.scrollIntoView?.({ block: 'start', behavior: reduced ? 'auto' : 'smooth' });
    const modal = target.closest<HTMLElement>('.modal');
    if (modal) {
      let userMoved = false;
      const stop = () => {
        userMoved = true;
      };
      modal.addEventListener('wheel', stop, { passive: true });
      modal.addEventListener('touchmove', stop, { passive: true });
      const check = (left: number) => {
        if (userMoved || !target.isConnected) return done();
        const margin = parseFloat(getComputedStyle(target).scrollMarginTop) || 0;
        const offset = target.getBoundingClientRect().top - margin - modal.getBoundingClientRect().top;
        const scroller = scrollParent(target) ?? modal;
        const atEnd = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
        if (Math.abs(offset) > 12 && !(offset > 0 && atEnd)) target.scrollIntoView?.({ block: 'start' });
        if (left > 0) setTimeout(() => check(left - 1), 250);
        else done();
      };
      const done = () => {
        modal.removeEventListener('wheel', stop);
        modal.removeEventListener('touchmove', stop);
      };
      setTimeout(() => check(6), reduced ? 100 : 450);
    }
    target.classList.remove(FLASH_CLASS);
    void target.offsetWidth; // restart the animation
    target.classList.add(FLASH_CLASS);
    setTimeout(() => target.classList.remove(FLASH_CLASS), 2400);
    if (focus) focusTarget(target);
  }
}

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (/(auto|scroll)/.test(style.overflowY) && p.scrollHeight > p.clientHeight) return p;
  }
  return null;
}
