/**
 * The message list's empty state for the shown view, in the order of
 * precedence: a search without hits, a section or team filter that hides
 * the mails (given as its reset), a tab that hides them, then the
 * folder's role.
 */
import { t } from '../core/i18n.ts';
import type { MailFolder } from '../store/types.ts';
import type { InboxTab } from './listLogic.ts';
import type { EmptyState } from './MessageList.tsx';
import type { ViewState } from './viewState.ts';

/** The list's empty state for the view, in the order of precedence. */
export function emptyStateFor(
  view: ViewState | undefined,
  folder: MailFolder | undefined,
  hiddenByFilter: { tab: InboxTab | undefined; otherTab: InboxTab | undefined; resetFilter?: (() => void) | undefined },
  actions: { endSearch(): void; showTab(tab: InboxTab): void; compose(): void },
): EmptyState {
  if (view?.kind === 'search') {
    return {
      title: t('Keine Treffer für „{query}“', { query: view.query }),
      hint: t('Andere oder weniger Suchwörter probieren.'),
      action: { label: t('Suche beenden'), run: actions.endSearch },
    };
  }
  const { tab, otherTab, resetFilter } = hiddenByFilter;
  // A section or team filter that hides every mail of the source.
  if (resetFilter) return { title: t('Keine Mails mit diesem Filter'), action: { label: t('Filter zurücksetzen'), run: resetFilter } };
  if (tab !== undefined && otherTab !== undefined) {
    if (tab === 'unread') return { title: t('Alles gelesen'), tone: 'done', action: { label: t('Alle anzeigen'), run: () => actions.showTab(otherTab) } };
    const name = t(tab === 'focused' ? 'Relevant' : tab === 'other' ? 'Sonstige' : 'Alle');
    const otherName = t(otherTab === 'focused' ? 'Relevant' : otherTab === 'other' ? 'Sonstige' : 'Alle');
    return { title: t('Keine Mails unter „{tab}“', { tab: name }), action: { label: t('„{tab}“ anzeigen', { tab: otherName }), run: () => actions.showTab(otherTab) } };
  }
  if (view?.kind === 'unified' || folder?.role === 'inbox') {
    return { title: t('Posteingang leer – geschafft!'), hint: t('Neue Mails erscheinen hier automatisch.'), tone: 'done' };
  }
  switch (folder?.role) {
    case 'trash':
      return { title: t('Keine gelöschten Mails'), tone: 'done' };
    case 'junk':
      return { title: t('Keine Junk-Mails'), tone: 'done' };
    case 'drafts':
      return { title: t('Keine Entwürfe'), action: { label: t('Neue E-Mail'), run: actions.compose } };
    case 'sent':
      return { title: t('Noch nichts gesendet'), action: { label: t('Neue E-Mail'), run: actions.compose } };
    default:
      return { title: t('Dieser Ordner ist leer'), hint: t('Mails hierher ziehen oder über „Verschieben“ ablegen.') };
  }
}
