/**
 * What the message list shows for the current view: the rows read from the
 * store (or the search's hits), the team filter of shared mailboxes, sender
 * screening, sorting and the inbox tabs, the classification context with the
 * inbox sections, and the grouping into conversations. A pipeline of live
 * queries and memos, one hook so that each step sees exactly the inputs of
 * the step before it.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { t } from '../core/i18n.ts';
import { getSetting } from '../core/prefs.ts';
import type { Notify } from '../ui/toasts.tsx';
import { isAdClass } from '../classification/classify.ts';
import { useSearchResults } from '../search/SearchView.tsx';
import { suggestPeople } from '../search/searchState.ts';
import type { Services } from '../services/contracts.ts';
import { authFailureHint, normalizeAddress, readDecisions, type ScreeningContext } from '../store/screening.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';
import { isSharedMailbox, teamIdentity } from '../team/identity.ts';
import { assignedToMeOpen, teamFilter, type TeamFilter } from '../team/assignment.ts';
import { effectiveDate, groupConversations, listPipeline, type Conversation, type InboxTab, type SortField } from './listLogic.ts';
import { sectionContext } from './sections/sectionContext.ts';
import { useInboxSections } from './sections/SectionsBar.tsx';
import { useAutoArchive, useClassVersion } from './sections/useClassification.ts';
import type { SavedView } from './views/savedViews.ts';
import { READ_WINDOW } from './useMailViewState.ts';
import { isMailView, viewKey, type ViewState } from './viewState.ts';

interface ScreeningData {
  context: ScreeningContext;
}

export interface MailListOptions {
  services: Services;
  folders: MailFolder[] | undefined;
  view: ViewState | undefined;
  limit: number;
  readWindow: number;
  setReadWindow(value: number): void;
  isOnline: boolean;
  now: number;
  conversationsOn: boolean;
  notify: Notify;
  clearChecked(): void;
  savedViews: SavedView[];
}

export function useMailList({ services, folders, view, limit, readWindow, setReadWindow, isOnline, now, conversationsOn, notify, clearChecked, savedViews }: MailListOptions) {
  const { db, engine, account } = services;
  const [sortBy, setSortBy] = useState<SortField>('date');
  const [ascending, setAscending] = useState(false);
  const [tabChoice, setTabChoice] = useState<InboxTab | undefined>(undefined);

  const folder = view?.kind === 'folder' ? folders?.find((f) => f.id === view.folderId) : undefined;
  const isInbox = folder?.role === 'inbox';
  const inboxIds = useMemo(() => (folders ?? []).filter((f) => f.role === 'inbox').map((f) => f.id), [folders]);
  const reading = Math.min(limit, readWindow);
  const source = useLiveQuery(async (): Promise<MailMessage[]> => {
    if (!view || !isMailView(view)) return [];
    // The search view's rows come from useSearchResults.
    if (view.kind === 'search') return [];
    if (view.kind === 'unified') {
      const lists = await Promise.all(inboxIds.map((id) => db.listNewest(id, reading)));
      return lists
        .flat()
        .sort((a, b) => (a.receivedAt < b.receivedAt ? 1 : a.receivedAt > b.receivedAt ? -1 : 0))
        .slice(0, reading);
    }
    // Only the rows up to the read window in the chosen order are read (plus the pinned ones).
    const list =
      sortBy === 'date' ? await db.listNewestPage(view.folderId, reading) : await db.listSortedPage(view.folderId, sortBy, ascending, reading);
    const role = (await db.folders.get(view.folderId))?.role;
    if (role !== 'inbox') return list;
    const accountId = list[0]?.accountId ?? (await db.folders.get(view.folderId))?.accountId;
    const present = new Set(list.map((m) => m.id));
    const reminded = [...(await db.listReplyReminders()), ...(await db.listReminders())].filter(
      (m) => m.accountId === accountId && !present.has(m.id) && (present.add(m.id), true),
    );
    return [...list, ...reminded];
  }, [db, view ? viewKey(view) : '', sortBy, sortBy === 'date' ? false : ascending, reading, inboxIds.join('\n')]);

  const screening = useLiveQuery(async (): Promise<ScreeningData | undefined> => {
    if (getSetting('sender-screening') === 'off') return undefined;
    const known = await db.getMeta<string[]>('knownRecipients');
    const since = await db.getMeta<string>('screeningSince');
    if (!Array.isArray(known) || typeof since !== 'string') return undefined;
    const decisions = readDecisions(await db.getMeta('senderDecisions'));
    const recipients = new Set(known.map(normalizeAddress));
    for (const contact of await db.contacts.toArray()) {
      const emails = contact.emails;
      if (Array.isArray(emails)) for (const e of emails) if (typeof e === 'string') recipients.add(normalizeAddress(e));
    }
    return {
      context: { ownAddresses: [account.address], knownRecipients: recipients, decisions, since },
    };
  }, [db, account.address]);

  const focusedMode = getSetting('inbox-mode') === 'focused';
  const tabs: InboxTab[] = view?.kind === 'folder' ? (isInbox && focusedMode ? ['focused', 'other'] : ['all', 'unread']) : [];
  const tab = tabs.length === 0 ? undefined : tabChoice && tabs.includes(tabChoice) ? tabChoice : tabs[0];

  const searchQuery = view?.kind === 'search' ? view.query : undefined;
  const results = useSearchResults(db, engine, searchQuery, view?.kind === 'search' && view.live === true, isOnline);
  const [teamFilterChoice, setTeamFilterChoice] = useState<TeamFilter>('all');
  const teamFolder = searchQuery === undefined && folder && isSharedMailbox(services, folder.accountId) ? folder : undefined;
  const unfilteredSource = searchQuery !== undefined ? results.messages : source;
  const teamMe = useMemo(() => teamIdentity(services), [services]);
  useEffect(() => setTeamFilterChoice('all'), [folder?.id]);
  const listSource = useMemo(
    () =>
      teamFolder && teamFilterChoice !== 'all' && unfilteredSource
        ? unfilteredSource.filter((m) => teamFilter(m.categories, teamFilterChoice, teamMe))
        : unfilteredSource,
    [teamFolder, teamFilterChoice, unfilteredSource, teamMe],
  );
  // Mails whose stored body shows an authentication failure earn no trust by company domain.
  const authFailures = useLiveQuery(async () => {
    if (!isInbox || !source || !screening) return undefined;
    const bodies = await db.bodies.bulkGet(source.map((m) => m.id));
    return new Set(source.filter((_m, index) => authFailureHint(bodies[index])).map((m) => m.id));
  }, [db, source, isInbox, screening]);
  const piped = useMemo(() => {
    if (!listSource) return undefined;
    const screeningOn =
      isInbox && folder && screening
        ? { context: authFailures ? { ...screening.context, authFailures } : screening.context, inboxId: folder.id }
        : undefined;
    return listPipeline(listSource, { now, sortBy, ascending, ...(tab ? { tab } : {}), ...(screeningOn ? { screening: screeningOn } : {}) });
  }, [listSource, now, sortBy, ascending, tab, isInbox, folder, screening, authFailures]);

  // Inbox sections: the classification inputs as sets, then the first matching section per mail.
  const classInputs = useLiveQuery(async () => {
    const contacts = new Set<string>();
    for (const contact of await db.contacts.toArray()) {
      if (Array.isArray(contact.emails)) for (const e of contact.emails) if (typeof e === 'string') contacts.add(normalizeAddress(e));
    }
    const known = await db.getMeta<unknown>('knownRecipients');
    const corresponded = new Set(Array.isArray(known) ? known.filter((a): a is string => typeof a === 'string').map(normalizeAddress) : []);
    return { contacts, corresponded };
  }, [db]);
  const classVersion = useClassVersion();
  const viewContext = useMemo(
    () =>
      classInputs
        ? sectionContext(
            classInputs,
            [account.address, ...services.sharedAccounts.map((a) => a.address)],
            // "ist:zugewiesen": assigned to me in a shared mailbox and not done yet.
            (message) => assignedToMeOpen(message.categories, teamMe),
          )
        : undefined,
    [classInputs, account.address, services.sharedAccounts, classVersion, teamMe], // eslint-disable-line react-hooks/exhaustive-deps
  );
  useAutoArchive(engine, viewContext, notify);
  const sections = useInboxSections(piped?.messages, isInbox && view?.kind === 'folder', viewContext, { notify, onSwitch: clearChecked, savedViews });
  const shownMessages = sections.filtered;

  const conversations = useMemo((): Conversation[] | undefined => {
    if (!shownMessages || !conversationsOn || view?.kind === 'search') return undefined;
    return groupConversations(shownMessages, {
      dateOf: (m) => effectiveDate(m, now),
      ownAddresses: [account.address, ...services.sharedAccounts.map((a) => a.address)],
      meLabel: t('Ich'),
    });
  }, [shownMessages, conversationsOn, view?.kind, now, account.address, services.sharedAccounts]);

  // The search box's suggestions: the contacts' addresses and the senders of the shown list.
  const contactPeople = useLiveQuery(async () => {
    const people: { name: string; address: string }[] = [];
    for (const contact of await db.contacts.toArray()) {
      const name = [contact.firstName, contact.lastName].filter((part) => typeof part === 'string' && part !== '').join(' ');
      if (Array.isArray(contact.emails)) for (const address of contact.emails) if (typeof address === 'string') people.push({ name, address });
    }
    return people;
  }, [db]);

  // With at least 3 ad mails in the shown inbox list the list offers the subscriptions dialog.
  const adMails = useMemo(
    () => (isInbox && viewContext && shownMessages ? shownMessages.filter((m) => isAdClass(viewContext.classify(m))).length : 0),
    [isInbox, viewContext, shownMessages],
  );

  const changeSort = (field: SortField, up: boolean) => {
    setSortBy(field);
    setAscending(up);
    setReadWindow(READ_WINDOW);
  };
  const suggest = useCallback(
    (text: string) => suggestPeople(text, [...(contactPeople ?? []), ...(piped?.messages ?? []).map((m) => m.from)]),
    [contactPeople, piped],
  );

  return {
    folder,
    isInbox,
    reading,
    source,
    sortBy,
    ascending,
    changeSort,
    tabs,
    tab,
    setTabChoice,
    searchQuery,
    results,
    teamFolder,
    teamMe,
    teamFilterChoice,
    setTeamFilterChoice,
    unfilteredSource,
    piped,
    viewContext,
    sections,
    shownMessages,
    conversations,
    contactPeople,
    suggest,
    adMails,
  };
}
