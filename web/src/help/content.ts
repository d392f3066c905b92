/**
 * The built-in help: task-oriented articles and the "Wo finde ich …?" table
 * that maps the terms people know from the Microsoft mail program to places
 * in this program. Plain data, in the order the panel lists them; the panel,
 * its search and the command palette all read from here.
 */
import { markText } from '../core/errors.ts';

export type GuideActionKind = 'signatures' | 'shortcuts' | 'migration' | 'accountImport' | 'euMove' | 'whatsNew';

export interface HelpArticle {
  id: string;
  title: string;
  keywords: string;
  steps: readonly string[];
  /** A settings target, resolved through the guide's alias table. */
  setting?: string;
  action?: { kind: GuideActionKind; label: string };
}

export interface SwitchEntry {
  id: string;
  theirs: string;
  ours: string;
  /** May hold {filter1} and {filter2}: the names of the two list filters. */
  where: string;
  synonyms: readonly string[];
  go?: { kind: 'setting' | 'action' | 'article'; id: string };
}

const m = markText;

export const HELP_ARTICLES: readonly HelpArticle[] = Object.freeze([
  { id: 'entwuerfe', title: m('Entwürfe: nichts geht verloren'), keywords: m('entwurf, entwürfe, speichern, verloren, absturz, später weiterschreiben'),
    steps: [m('Was Sie schreiben, wird nach einem Augenblick auf diesem Gerät gesichert – auch ohne Internet.'), m('Nach wenigen Sekunden liegt der Entwurf zusätzlich im Ordner „Entwürfe“ auf dem Server.'), m('Nach einem Absturz oder Neustart finden Sie die Mail dort wieder und schreiben einfach weiter.')] },
  { id: 'junk', title: m('Junk und Werbung loswerden'), keywords: m('spam, junk, werbung, newsletter, blockieren, absender, unerwünscht'), setting: 'junk',
    steps: [m('Markieren Sie eine Mail als Spam – ähnliche Mails landen künftig gleich im Junk-Ordner.'), m('Mit „Neue Absender prüfen“ nehmen Sie erste Mails unbekannter Absender erst an oder blockieren sie.'), m('Newsletter bestellen Sie über „Aufräumen“ in einem Schritt ab.')] },
  { id: 'signaturen', title: m('Signaturen einrichten und übernehmen'), keywords: m('signatur, unterschrift, grußformel, visitenkarte, logo, übernehmen'), setting: 'signaturen', action: { kind: 'signatures', label: m('Signatur anlegen') },
    steps: [m('Legen Sie im Signatur-Manager eine Signatur an oder wählen Sie eine Vorlage.'), m('Bestimmen Sie je Absender, welche Signatur für neue Mails und für Antworten gilt.'), m('Vorhandene Signaturen aus einem anderen Mailprogramm übernimmt der Umzug.')] },
  { id: 'briefpapier', title: m('Signaturen und Briefpapier wie gewohnt'), keywords: m('briefpapier, design, schriftart, hintergrund, stationery, vorlage'), setting: 'briefpapier',
    steps: [m('Unter „Persönliches Briefpapier“ wählen Sie Schriftart, Größe und Farbe für neue Mails.'), m('Das Briefpapier gilt für neue Mails, Antworten und Weiterleitungen getrennt.'), m('Die Signatur steht unabhängig davon unter jeder Mail.')] },
  { id: 'tastenkuerzel', title: m('Tastenkürzel'), keywords: m('tastenkürzel, tastatur, shortcut, kürzel, strg, tasten, schneller'), setting: 'tastenkuerzel', action: { kind: 'shortcuts', label: m('Alle Kürzel zeigen') },
    steps: [m('J und K blättern durch die Liste, E legt eine Mail als erledigt ab.'), m('Strg+K öffnet die Befehlsliste und findet jeden Befehl und jede Einstellung.'), m('Wer die Kürzel des Microsoft-Mailprogramms gewohnt ist, wählt in den Einstellungen dieses Schema.')] },
  { id: 'team', title: m('Team-Postfach (geteilte Postfächer)'), keywords: m('team, geteilt, gemeinsam, shared mailbox, postfach, stellvertretung, info@'), setting: 'geteilte-postfaecher',
    steps: [m('Fügen Sie unter „Geteilte Postfächer“ ein Postfach hinzu, auf das Sie Zugriff haben.'), m('Es erscheint mit eigenen Ordnern in der Ordnerliste.'), m('Antworten gehen auf Wunsch mit der Adresse des Team-Postfachs hinaus.')] },
  { id: 'datenschutz', title: m('Datenschutz: was wohin geht'), keywords: m('datenschutz, privatsphäre, dsgvo, bilder, tracking, daten, statistik'), setting: 'datenschutz',
    steps: [m('Ihre Mails liegen auf Ihrem Mailserver und auf diesem Gerät – sonst nirgends.'), m('Externe Bilder in Mails werden nur auf Wunsch geladen, damit Absender nicht sehen, wann Sie lesen.'), m('Nutzungszahlen und Feedback senden Sie nur, wenn Sie es ausdrücklich erlauben.')] },
  { id: 'abwesenheit', title: m('Abwesenheitsnotiz'), keywords: m('abwesenheit, urlaub, abwesend, automatische antwort, out of office, ferien, krank'), setting: 'abwesenheit',
    steps: [m('Schalten Sie unter „Abwesenheitsnotiz“ die automatische Antwort ein.'), m('Legen Sie Beginn und Ende fest – die Notiz schaltet sich dann selbst ab.'), m('Der Text wird auf dem Server hinterlegt und antwortet auch, wenn das Programm geschlossen ist.')] },
  { id: 'benachrichtigungen', title: m('Benachrichtigungen ohne Dauerstörung'), keywords: m('benachrichtigung, meldung, ton, klang, störung, ruhe, gebündelt'), setting: 'benachrichtigungen',
    steps: [m('Empfehlung „Nur Wichtiges sofort“: Kunden, Kontakte und Mails direkt an Sie melden sich sofort.'), m('Alles andere kommt gebündelt um 9, 12, 15 und 18 Uhr – weniger Unterbrechungen, weniger Stress.'), m('Ton und Art der Meldung stellen Sie in den Einstellungen unter „Töne und Meldungen“ ein.')] },
  { id: 'umzug', title: m('Umzug vom Microsoft-Mailprogramm oder anderen Programmen'), keywords: m('umzug, import, pst, archiv, kontakte, kalender, übernehmen, wechseln'), setting: 'umzug', action: { kind: 'migration', label: m('Umzug starten') },
    steps: [m('Der Umzug übernimmt Kontakte, Kalender, Signaturen und Archive in einem Ablauf.'), m('PST-Dateien, vCards und Kalenderdateien wählen Sie einfach aus oder ziehen sie hinein.'), m('Nichts wird im alten Programm gelöscht – Sie können jederzeit zurück.')] },
  { id: 'kontouebernahme', title: m('Umzug Mailprogramme: Thunderbird und eM Client'), keywords: m('thunderbird, betterbird, em client, profil, konten übernehmen, mailprogramm'), setting: 'kontouebernahme', action: { kind: 'accountImport', label: m('Umzug Mailprogramme öffnen') },
    steps: [m('Der Umzug findet die Profile anderer Mailprogramme auf diesem Gerät selbst.'), m('Wählen Sie, welche Konten, Signaturen und Regeln übernommen werden.'), m('Kennwörter geben Sie einmal neu ein; sie bleiben verschlüsselt auf diesem Gerät.')] },
  { id: 'eu-anbieter', title: m('Umzug zu einem EU-Anbieter (weg von Microsoft 365 oder Google)'), keywords: m('eu, europa, anbieter, wechseln, souverän, dsgvo, google, microsoft 365'), action: { kind: 'euMove', label: m('EU-Umzug starten') },
    steps: [m('Wählen Sie einen europäischen Anbieter und melden Sie sich dort an.'), m('Mails, Kalender und Kontakte werden kopiert; im alten Postfach wird nichts gelöscht.'), m('Der Umzug setzt nach einer Unterbrechung dort fort, wo er stand, und schreibt einen Bericht.')] },
  { id: 'exchange-ersatz', title: m('Exchange-Gefühl ohne Microsoft: Firmen-Groupware aus Europa'), keywords: m('exchange, groupware, firma, kalender teilen, server, europa, ersatz'), setting: 'was-ihr-server-kann',
    steps: [m('Europäische Groupware bietet geteilte Kalender, Adressbücher und Postfächer wie gewohnt.'), m('Unter „Was Ihr Server kann“ sehen Sie, welche Funktionen Ihr Server anbietet.'), m('Kalender und Kontakte verbinden Sie über CalDAV und CardDAV.')] },
  { id: 'umstieg', title: m('Umstieg ohne Risiko: Ihr Postfach bleibt dasselbe'), keywords: m('umstieg, wechsel, gewohnt, vertraut, parallel, risiko, outlook'), setting: 'vertraut',
    steps: [m('Ihr Postfach bleibt auf demselben Server – Sie können beide Programme parallel nutzen.'), m('Die „Vertraute Ansicht“ ordnet alles wie im gewohnten Programm an.'), m('„Wo finde ich …?“ zeigt, wo die gewohnten Funktionen hier liegen.')] },
  { id: 'neu', title: m('Was ist neu'), keywords: m('neu, neuigkeiten, version, änderungen, update'), action: { kind: 'whatsNew', label: m('Neuigkeiten zeigen') },
    steps: [m('Nach jedem Update zeigt das Programm einmal, was sich geändert hat.')] },
]);

const s = (words: string) => words.split(' ');

export const SWITCH_ENTRIES: readonly SwitchEntry[] = Object.freeze([
  { id: 'ordner', theirs: m('Posteingang, Gesendete Elemente, Gelöschte Elemente, Junk-E-Mail, Entwürfe'), ours: m('Heißen hier genauso'), where: m('Links in der Ordnerliste, in derselben Reihenfolge.'), synonyms: s('ordner posteingang gesendet gelöscht papierkorb') },
  { id: 'lesebereich', theirs: m('Lesebereich (rechts, unten, aus)'), ours: m('Ansicht ▾ › Lesebereich rechts, unten oder aus'), where: m('Oben über der Liste im Menü „Ansicht“.'), synonyms: s('lesebereich vorschau vorschaufenster layout') },
  { id: 'vertraut', theirs: m('Gewohnte Anordnung und Tastenkürzel'), ours: m('Vertraute Ansicht'), where: m('Einstellungen › Allgemein › Vertraute Ansicht.'), synonyms: s('gewohnt vertraut anordnung ansicht klassisch'), go: { kind: 'setting', id: 'vertraute-ansicht' } },
  { id: 'unterhaltungen', theirs: m('Als Unterhaltungen anzeigen'), ours: m('Ansicht ▾ › Als Unterhaltungen gruppieren'), where: m('Oben über der Liste im Menü „Ansicht“.'), synonyms: s('unterhaltung konversation thread gruppieren') },
  { id: 'fokussiert', theirs: m('Posteingang mit Relevanz / Fokussiert und Sonstige'), ours: m('Relevant / Sonstige und Posteingangsbereiche'), where: m('Über der Liste: „{filter1}“ und „{filter2}“; Bereiche in den Einstellungen.'), synonyms: s('fokussiert relevanz sonstige wichtig bereiche'), go: { kind: 'setting', id: 'posteingang' } },
  { id: 'regeln', theirs: m('Regeln und Benachrichtigungen, Regel-Assistent'), ours: m('Regeln'), where: m('Einstellungen › E-Mail › Regeln, oder eine Mail › Regel erstellen.'), synonyms: s('regel regeln filter assistent automatisch'), go: { kind: 'setting', id: 'regeln' } },
  { id: 'quicksteps', theirs: m('QuickSteps'), ours: m('Aufräumen und Strg+K'), where: m('„Aufräumen“ über der Liste; Strg+K findet jeden Befehl.'), synonyms: s('quicksteps schnellaktion schritte befehl'), go: { kind: 'action', id: 'palette' } },
  { id: 'aufraeumen', theirs: m('Postfach aufräumen, Unterhaltung bereinigen, AutoArchivierung'), ours: m('Aufräumen'), where: m('Über der Liste: räumt Mails eines Absenders in einem Schritt weg.'), synonyms: s('aufräumen bereinigen autoarchivierung archiv') },
  { id: 'nachverfolgung', theirs: m('Zur Nachverfolgung, Fähnchen, Erinnerung'), ours: m('Kennzeichnen und Erinnern'), where: m('In der geöffneten Mail oben: „Kennzeichnen“ und „Erinnern“.'), synonyms: s('nachverfolgung fähnchen flagge erinnerung') },
  { id: 'kategorien', theirs: m('Kategorisieren (Farbkategorien)'), ours: m('Kategorisieren'), where: m('Rechtsklick auf eine Mail › Kategorisieren.'), synonyms: s('kategorie farbe farbkategorie label') },
  { id: 'abwesenheit', theirs: m('Abwesenheitsassistent, Automatische Antworten'), ours: m('Abwesenheitsnotiz'), where: m('Einstellungen › E-Mail › Abwesenheitsnotiz.'), synonyms: s('abwesenheit urlaub automatische antwort'), go: { kind: 'setting', id: 'abwesenheit' } },
  { id: 'signaturen', theirs: m('Signaturen'), ours: m('Signaturen'), where: m('Einstellungen › Signaturen.'), synonyms: s('signatur unterschrift'), go: { kind: 'setting', id: 'signaturen' } },
  { id: 'briefpapier', theirs: m('Persönliches Briefpapier (Designs und Schriftarten)'), ours: m('Persönliches Briefpapier'), where: m('Einstellungen › Signaturen › Persönliches Briefpapier.'), synonyms: s('briefpapier design schriftart'), go: { kind: 'setting', id: 'briefpapier' } },
  { id: 'signatur-format', theirs: m('Signatur formatieren'), ours: m('Leiste über dem Signatur-Editor'), where: m('Im Signatur-Editor oben: Schrift, Farbe, Bild und Link.'), synonyms: s('format formatieren fett schrift bild'), go: { kind: 'setting', id: 'signaturen' } },
  { id: 'visitenkarte', theirs: m('Visitenkarte (in der Signatur)'), ours: m('Visitenkarte (.vcf) anhängen'), where: m('Im Signatur-Editor: „Visitenkarte anhängen“.'), synonyms: s('visitenkarte vcard vcf'), go: { kind: 'setting', id: 'signaturen' } },
  { id: 'signaturvorlagen', theirs: m('Signaturvorlagen abrufen'), ours: m('Vorlage wählen …'), where: m('Im Signatur-Manager: „Vorlage wählen …“.'), synonyms: s('signaturvorlage vorlage galerie'), go: { kind: 'setting', id: 'signaturen' } },
  { id: 'standardsignatur', theirs: m('Standardsignatur wählen'), ours: m('Standard je Absender'), where: m('Im Signatur-Manager je Absender für neue Mails und Antworten.'), synonyms: s('standard standardsignatur absender'), go: { kind: 'setting', id: 'signaturen' } },
  { id: 'vorlagen', theirs: m('Meine Vorlagen, Schnellbausteine'), ours: m('Vorlagen'), where: m('Beim Schreiben in der Leiste: „Vorlagen“.'), synonyms: s('vorlage schnellbaustein textbaustein') },
  { id: 'spaeter-senden', theirs: m('Übermittlung verzögern, Senden planen'), ours: m('Senden ▾ › Später senden'), where: m('Der Pfeil neben „Senden“ verschickt die Mail später.'), synonyms: s('verzögern planen später zeitversetzt'), go: { kind: 'setting', id: 'senden-rueckgaengig' } },
  { id: 'lesebestaetigung', theirs: m('Übermittlungs- und Lesebestätigung'), ours: m('Lesebestätigung'), where: m('Beim Schreiben unter „Optionen“.'), synonyms: s('lesebestätigung übermittlung bestätigung') },
  { id: 'ignorieren', theirs: m('Unterhaltung ignorieren'), ours: m('Unterhaltung stummschalten'), where: m('Rechtsklick auf eine Unterhaltung › Stummschalten.'), synonyms: s('ignorieren stumm stummschalten'), go: { kind: 'setting', id: 'stummgeschaltet' } },
  { id: 'junk', theirs: m('Junk-E-Mail-Optionen, Absender blockieren'), ours: m('Als Spam markieren und Neue Absender prüfen'), where: m('In der Mail „Spam“; Einstellungen › E-Mail › Neue Absender prüfen.'), synonyms: s('junk spam blockieren sperren'), go: { kind: 'setting', id: 'absender-pruefen' } },
  { id: 'pst', theirs: m('PST-Datei öffnen oder importieren, Importieren/Exportieren'), ours: m('Umzug › Archive'), where: m('Im Umzug den Schritt „Archive“ wählen.'), synonyms: s('pst ost import export archiv') },
  { id: 'freigegeben', theirs: m('Zusätzliches oder freigegebenes Postfach'), ours: m('Geteilte Postfächer'), where: m('Einstellungen › E-Mail › Geteilte Postfächer.'), synonyms: s('freigegeben zusätzlich geteilt shared'), go: { kind: 'setting', id: 'geteilte-postfaecher' } },
  { id: 'kalender-freigeben', theirs: m('Kalender freigeben, Stellvertretung'), ours: m('Kalender › Freigeben'), where: m('Im Kalender beim Kalendernamen: „Freigeben“.'), synonyms: s('freigeben stellvertretung teilen kalender') },
  { id: 'planung', theirs: m('Terminplanungs-Assistent'), ours: m('Neuer Termin › Teilnehmende'), where: m('Im neuen Termin unter „Teilnehmende“ mit freien Zeiten.'), synonyms: s('terminplanung planung assistent besprechung') },
  { id: 'personen', theirs: m('Personen, Adressbuch'), ours: m('Kontakte'), where: m('In der Leiste links: „Kontakte“.'), synonyms: s('personen adressbuch kontakt') },
  { id: 'aufgaben', theirs: m('Aufgaben, To Do'), ours: m('Aufgaben'), where: m('In der Leiste links: „Aufgaben“.'), synonyms: s('aufgabe todo to do') },
  { id: 'suche', theirs: m('Suchen (Strg+E)'), ours: m('Suchfeld oben'), where: m('Oben über der Liste; auch mit Strg+E.'), synonyms: s('suchen suche finden') },
  { id: 'kuerzel', theirs: m('Tastenkombinationen (Strg+R, Strg+N, Strg+Q …)'), ours: m('Tastenkürzel-Schema „Microsoft-Mailprogramm“'), where: m('Einstellungen › Barrierefreiheit › Tastaturkürzel.'), synonyms: s('tastenkombination tastenkürzel kürzel shortcut'), go: { kind: 'setting', id: 'tastaturkuerzel' } },
  { id: 'optionen', theirs: m('Datei › Optionen'), ours: m('Einstellungen'), where: m('Das Zahnrad oben rechts.'), synonyms: s('optionen datei einstellungen') },
  { id: 'zoom', theirs: m('Zoom, Schriftgröße'), ours: m('Schriftgröße'), where: m('Einstellungen › Barrierefreiheit › Schriftgröße.'), synonyms: s('zoom schriftgröße größer lesbarkeit'), go: { kind: 'setting', id: 'lesbarkeit' } },
  { id: 'drucken', theirs: m('Drucken'), ours: m('Drucken'), where: m('In der geöffneten Mail: „Drucken“.'), synonyms: s('drucken druck') },
]);
