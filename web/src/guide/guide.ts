/**
 * The command-palette entries that open the guide, one per help article and
 * "Wo finde ich …?" entry. The guide event, its shorthands and the alias
 * table live in guideEvent.ts, light enough for the first
 * screen; this file reads the help articles and loads with the palette.
 */
import { currentPolicy, policyAllows } from '../core/companyPolicy.ts';
import { t } from '../core/i18n.ts';
import type { PaletteCommand } from '../core/settingsIndex.ts';
import { openFeedback } from '../feedback/send.ts';
import { HELP_ARTICLES, SWITCH_ENTRIES } from '../help/content.ts';
import { openAccountImport, openEuMove, openHelp, openMigration, openWhatsNew } from './guideEvent.ts';

/** Command-palette entries that open the guide. */
export function guideCommands(): PaletteCommand[] {
  const commands: PaletteCommand[] = [
    { id: 'guide-help', label: t('Hilfe und Tastenkürzel'), keywords: 'hilfe help anleitung tastenkürzel fragen', action: () => openHelp() },
    { id: 'guide-whatsnew', label: t('Was ist neu'), keywords: 'neu neuigkeiten version änderungen update', action: openWhatsNew },
  ];
  if (policyAllows(currentPolicy(), 'feedback')) {
    commands.push({ id: 'guide-feedback', label: t('Feedback senden'), keywords: 'feedback rückmeldung fehler melden vorschlag', action: () => openFeedback() });
  }
  commands.push(
    { id: 'guide-migration', label: t('Umzug vom Microsoft-Mailprogramm oder anderen Programmen …'), keywords: 'umzug migration outlook pst übernehmen', action: () => openMigration() },
    { id: 'guide-account-import', label: t('Umzug Mailprogramme …'), keywords: 'umzug mailprogramm thunderbird betterbird em client konten übernehmen profil', action: () => openAccountImport() },
    { id: 'guide-import', label: t('Importieren: Kontakte, Kalender, Signaturen, PST …'), keywords: 'import importieren vcard ics pst kontakte kalender', action: () => openMigration() },
    { id: 'guide-eu-move', label: t('Umzug zu einem EU-Anbieter …'), keywords: 'eu europa europäischer anbieter wechseln souverän dsgvo', action: () => openEuMove() },
  );
  for (const article of HELP_ARTICLES) {
    if (article.id === 'neu') continue;
    commands.push({ id: 'guide-help-' + article.id, label: t('Hilfe: {title}', { title: t(article.title) }), keywords: article.keywords, action: () => openHelp(article.id) });
  }
  commands.push({ id: 'guide-switch', label: t('Wo finde ich …? (Umstieg vom Microsoft-Mailprogramm)'), keywords: 'umstieg outlook gewohnt wo finde ich', action: () => openHelp('umstieg') });
  for (const entry of SWITCH_ENTRIES) {
    commands.push({ id: 'guide-switch-' + entry.id, label: t('Wo finde ich: {name}?', { name: t(entry.theirs) }), keywords: entry.synonyms.join(' '), action: () => openHelp('umstieg:' + entry.id) });
  }
  return commands;
}
