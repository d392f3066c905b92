/**
 * The contacts view: the account's server address book and the contacts
 * kept on this device in one searchable list with three layouts, the
 * detail of the selected contact, the editor, import and export. Writes go
 * to the server first and to the local table only with the server's answer;
 * a delete from the context menu removes the row at once and the server copy
 * only after the 8-second undo time. The list is a live view of the table.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useMemo, useRef, useState } from 'react';
import { markText } from '../core/errors.ts';
import { errorMessage, t } from '../core/i18n.ts';
import { appActions, copyText } from '../core/appActions.ts';
import { callNumber } from '../core/callNumber.ts';
import { recordValue } from '../core/valueCounters.ts';
import { canShareFile, saveFile, shareFile } from '../files/files.ts';
import { ask } from '../ui/dialogs.tsx';
import { contextMenuProps, MENU_SEPARATOR, type MenuItem } from '../ui/contextMenu.tsx';
import type { Services } from '../services/contracts.ts';
import { saveContactTargets } from '../business/model/helpers.ts';
import { ContactDetail } from './ContactDetail.tsx';
import { ContactEditor, type EditorDraft } from './ContactEditor.tsx';
import { ContactPicture } from './ContactPicture.tsx';
import { ContactSearchBlocks } from './ContactSearchBlocks.tsx';
import { setContactPhoto } from '../mail/Avatar.tsx';
import {
  BOOK_KEY, choiceKey, dialDigits, groupLetter, inBook, PAGE_ROWS, shownName, sortContacts, sortKey, storeChoice, storedChoices,
  type ContactLayout, type ContactSort, type NameMode,
} from './contactList.ts';
import { contactDisplayName, contactMatches, MAX_PHOTO_CHARS, normalizeContact, type Contact, type ContactFields } from './model/contact.ts';
import { allContacts, cachedContactFolders, contactExportName, importContactFile, listExportName, storeImportedContacts, syncRemoteContacts } from './model/contactStore.ts';
import { signatureDifferences } from './model/signature.ts';
import { contactsToVCard } from './model/vcard.ts';
import './contacts.css';

import type { ContactRequest } from './useContactsHost.ts';

export interface ContactsViewProps {
  services: Pick<Services, 'db' | 'remoteContacts' | 'account' | 'crm'> & { calendar?: Pick<Services['calendar'], 'searchDirectory'> };
  online: boolean;
  request: ContactRequest | null;
  onRequestChange(request: ContactRequest | null): void;
  onCompose(to: string): void;
  /** A chat with the person, where a chat service is connected. */
  onOpenChat?: (address: string, name: string) => void;
  onNotice(text: string, undo?: () => void, until?: number): void;
}

const TEXT_SAVE_FAILED = markText('Kontakt konnte nicht gespeichert werden: {error}');
const TEXT_DELETE_FAILED = markText('Kontakt konnte nicht gelöscht werden: {error}');
const DELETE_DELAY_MS = 8000;
const CRM_CHOICE = 'tarvik-mail.contacts.crm-sync.';

function crmChoice(key: string): boolean | undefined {
  try {
    const value = localStorage.getItem(CRM_CHOICE + key);
    return value === 'on' ? true : value === 'off' ? false : undefined;
  } catch {
    return undefined;
  }
}

type Editing = { key: string; base: ContactFields & { photo?: string }; contact?: Contact; fromSignature?: Partial<ContactFields> };

function dataUrlBlob(dataUrl: string): Blob {
  const [head = '', data = ''] = dataUrl.split(',');
  const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
  return new Blob([bytes], { type: /data:([^;]+)/.exec(head)?.[1] ?? 'image/jpeg' });
}

export function ContactsView({ services, online, request, onRequestChange, onCompose, onOpenChat, onNotice }: ContactsViewProps) {
  const { db, remoteContacts: remote, account } = services;
  const crms = saveContactTargets(services.crm);
  const crmKey = (crm: { kind?: string; label: string }) => crm.kind || crm.label;
  const contacts = useLiveQuery(() => allContacts(db), [db]);
  const [folders, setFolders] = useState(() => (remote ? cachedContactFolders(account.id) : []));
  const [sync, setSync] = useState<{ running: boolean; error?: string; consent?: boolean }>({ running: false });
  const [choices, setChoices] = useState(storedChoices);
  const [query, setQuery] = useState('');
  const [rows, setRows] = useState(PAGE_ROWS);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const runSync = async (announce: boolean) => {
    if (!remote) return;
    setSync({ running: true });
    try {
      setFolders(await syncRemoteContacts(db, remote, account.id));
      setSync({ running: false });
      if (announce) onNotice(t('Kontakte abgeglichen'));
    } catch (err) {
      setSync({ running: false, error: errorMessage(err), consent: err instanceof Error && err.name === 'ConsentRequiredError' });
    }
  };
  useEffect(() => {
    if (remote && online) void runSync(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [remote]);

  const book = choices.book !== 'all' && choices.book !== 'local' && !folders.some((f) => f.id === choices.book) ? 'all' : choices.book;
  const hasServerBook = remote !== undefined && folders.length > 0;
  const bookContacts = useMemo(() => (contacts ?? []).filter((c) => inBook(c, book)), [contacts, book]);
  const shown = useMemo(() => sortContacts(bookContacts.filter((c) => contactMatches(c, query)), choices.sort), [bookContacts, query, choices.sort]);
  useEffect(() => setRows(PAGE_ROWS), [query, choices.sort, book, choices.layout]);

  const folderName = (id: string) => (id === 'default' ? t('Kontakte') : (folders.find((f) => f.id === id)?.name ?? id));
  const bookOf = (contact: Contact) => (contact.source ? folderName(contact.source.folderId) : t('Auf diesem Gerät'));

  // A request is taken once the contacts are there.
  useEffect(() => {
    if (!request || contacts === undefined) return;
    onRequestChange(null);
    const { fromSignature, ...fields } = request;
    const known = contacts.find((c) => c.emails.some((address) => fields.emails.includes(address)));
    if (known) {
      setSelectedId(known.id);
      if (fromSignature && signatureDifferences(known, fromSignature).length > 0) setEditing({ key: known.id, base: known, contact: known, fromSignature });
      else setEditing(null);
      return;
    }
    setSelectedId(null);
    setEditing({ key: 'neu', base: fields, ...(fromSignature ? { fromSignature } : {}) });
  }, [request, contacts, onRequestChange]);

  const choose = (patch: Partial<typeof choices>) => {
    setChoices((current) => ({ ...current, ...patch }));
    if (patch.book !== undefined) storeChoice(BOOK_KEY, patch.book);
    if (patch.layout) storeChoice(choiceKey('view'), patch.layout);
    if (patch.sort) storeChoice(choiceKey('sort'), patch.sort);
    if (patch.names) storeChoice(choiceKey('name'), patch.names);
  };

  const importFile = async (file: File | undefined) => {
    if (!file) return;
    try {
      const found = importContactFile(new Uint8Array(await file.arrayBuffer()), file.name);
      onNotice((await storeImportedContacts(db, found, bookContacts)).notice);
    } catch (err) {
      onNotice(errorMessage(err));
    }
  };

  const exportList = () => void saveFile(listExportName(), 'text/vcard;charset=utf-8', new TextEncoder().encode(contactsToVCard(shown)));
  const shareOne = (contact: Contact) => {
    const fileName = contactExportName(contactDisplayName(contact));
    const bytes = new TextEncoder().encode(contactsToVCard([contact]));
    if (canShareFile(fileName, 'text/vcard')) void shareFile(fileName, 'text/vcard', bytes);
    else void saveFile(fileName, 'text/vcard', bytes);
  };
  const exportOne = (contact: Contact) => void saveFile(contactExportName(contactDisplayName(contact)), 'text/vcard', new TextEncoder().encode(contactsToVCard([contact])));

  const save = async (draft: EditorDraft) => {
    const fields = normalizeContact(draft.fields);
    const existing = editing?.contact;
    const isNew = !existing;
    try {
      let result: Contact;
      const now = new Date().toISOString();
      if (existing?.source && remote) {
        result = await remote.update(existing.source, fields);
        if (existing.photo && draft.photo.kind === 'unchanged') result.photo = existing.photo;
      } else if (!existing && hasServerBook && remote && book !== 'local') {
        result = await remote.create(book === 'all' ? 'default' : book, fields);
      } else {
        result = { ...fields, id: existing?.id ?? crypto.randomUUID(), createdAt: existing?.createdAt ?? now, updatedAt: now };
        const photo = draft.photo.kind === 'new' ? draft.photo.dataUrl : draft.photo.kind === 'unchanged' ? existing?.photo : undefined;
        if (photo) result.photo = photo;
      }
      if (result.source && remote && draft.photo.kind === 'new') {
        await remote.setPhoto(result.source, dataUrlBlob(draft.photo.dataUrl));
        result.photo = draft.photo.dataUrl;
        setContactPhoto(result.id, draft.photo.dataUrl);
      }
      await db.contacts.put(result as unknown as Record<string, unknown>);
      if (isNew && editing?.fromSignature) recordValue('contactsFromSignature');
      setEditing(null);
      setSelectedId(result.id);
      onNotice(isNew ? t('{name} angelegt', { name: contactDisplayName(result) }) : t('Kontakt gespeichert'));
    } catch (err) {
      onNotice(t(TEXT_SAVE_FAILED, { error: errorMessage(err) }));
      return;
    }
    await saveInCrm(fields, draft.crm);
  };

  const saveInCrm = async (fields: ContactFields, keys: readonly string[]) => {
    const targets = crms.filter((crm) => keys.includes(crmKey(crm)));
    if (targets.length === 0 || fields.emails.length === 0) return;
    if (!online) {
      onNotice(t('Offline – nicht an {crm} übertragen', { crm: targets.map((c) => c.label).join(', ') }));
      return;
    }
    for (const crm of targets) {
      try {
        const saved = await crm.saveContact!(fields);
        onNotice(saved.created ? t('In {crm} angelegt', { crm: crm.label }) : t('In {crm} ergänzt', { crm: crm.label }));
      } catch (err) {
        onNotice(t('{crm}: Kontakt nicht gespeichert – {error}', { crm: crm.label, error: errorMessage(err) }));
      }
    }
  };

  const deleteFromDetail = async (contact: Contact) => {
    const name = contactDisplayName(contact);
    if (!(await ask({ message: t('{name} löschen?', { name }), confirmLabel: t('Kontakt löschen'), danger: true }))) return;
    try {
      if (contact.source && remote) await remote.remove(contact.source);
      await db.contacts.delete(contact.id);
      setSelectedId(null);
      onNotice(t('{name} gelöscht', { name }));
    } catch (err) {
      onNotice(t(TEXT_DELETE_FAILED, { error: errorMessage(err) }));
    }
  };

  const deleteFromMenu = async (contact: Contact) => {
    const name = contactDisplayName(contact);
    await db.contacts.delete(contact.id);
    if (selectedId === contact.id) setSelectedId(null);
    const restore = () => void db.contacts.put(contact as unknown as Record<string, unknown>);
    const source = contact.source;
    if (source && remote) {
      timers.current.set(
        contact.id,
        setTimeout(() => {
          timers.current.delete(contact.id);
          remote.remove(source).catch((err: unknown) => {
            restore();
            onNotice(t(TEXT_DELETE_FAILED, { error: errorMessage(err) }));
          });
        }, DELETE_DELAY_MS),
      );
    }
    onNotice(
      t('{name} gelöscht', { name }),
      () => {
        const timer = timers.current.get(contact.id);
        if (timer !== undefined) clearTimeout(timer);
        timers.current.delete(contact.id);
        restore();
      },
      Date.now() + DELETE_DELAY_MS,
    );
  };

  const menu = (contact: Contact): MenuItem[] => {
    const name = contactDisplayName(contact);
    const { newEvent } = appActions();
    const numbers = [contact.mobile && { id: 'mobile', label: t('Mobil'), detail: contact.mobile, number: contact.mobile }, contact.phone && { id: 'phone', label: t('Telefon'), detail: contact.phone, number: contact.phone }].filter(
      (n): n is { id: string; label: string; detail: string; number: string } => Boolean(n),
    );
    const call = (number: string) => void callNumber('tel:' + dialDigits(number), name);
    return [
      { id: 'open', label: t('Öffnen'), run: () => setSelectedId(contact.id) },
      contact.emails.length > 1
        ? { id: 'mail', label: t('E-Mail senden'), submenu: contact.emails.map((address) => ({ id: 'mail-' + address, label: address, run: () => onCompose(address) })) }
        : contact.emails[0] !== undefined && { id: 'mail', label: t('E-Mail senden'), detail: contact.emails[0], run: () => onCompose(contact.emails[0]!) },
      numbers.length > 1
        ? { id: 'call', label: t('Anrufen'), submenu: numbers.map((n) => ({ id: 'call-' + n.id, label: n.label, detail: n.detail, run: () => call(n.number) })) }
        : numbers[0] && { id: 'call', label: t('Anrufen'), detail: numbers[0].detail, run: () => call(numbers[0]!.number) },
      onOpenChat && contact.emails[0] !== undefined && { id: 'chat', label: t('Chat beginnen'), run: () => onOpenChat(contact.emails[0]!, name) },
      newEvent && contact.emails[0] !== undefined && {
        id: 'event', label: t('Termin vereinbaren'), run: () => newEvent({ kind: 'meeting', subject: '', attendees: [contact.emails[0]!] }),
      },
      { id: 'edit', label: t('Bearbeiten'), run: () => { setSelectedId(contact.id); setEditing({ key: contact.id, base: contact, contact }); } },
      MENU_SEPARATOR,
      { id: 'share', label: t('Als vCard teilen'), run: () => shareOne(contact) },
      { id: 'vcard', label: t('Als vCard speichern (.vcf)'), run: () => exportOne(contact) },
      contact.emails[0] !== undefined && { id: 'copy-address', label: t('E-Mail-Adresse kopieren'), run: () => void copyText(contact.firstName || contact.lastName ? `${name} <${contact.emails[0]}>` : contact.emails[0]!, t('Adresse kopiert')) },
      numbers[0] && { id: 'copy-number', label: t('Rufnummer kopieren'), run: () => void copyText(numbers[0]!.number, t('Nummer kopiert')) },
      MENU_SEPARATOR,
      { id: 'delete', label: t('Löschen'), danger: true, ...(contact.source ? { detail: t('auch im Konto') } : {}), run: () => void deleteFromMenu(contact) },
    ];
  };

  const selected = contacts?.find((c) => c.id === selectedId);
  const knownAddresses = useMemo(() => new Set((contacts ?? []).flatMap((c) => c.emails)), [contacts]);
  // The server's photo of a synced contact shown in the detail goes to the avatar cache only.
  const photoSource = selected && !selected.photo && selected.source && remote ? selected : undefined;
  useEffect(() => {
    if (!photoSource?.source || !remote || !online) return;
    let live = true;
    remote
      .getPhoto(photoSource.source)
      .then(async (blob) => {
        if (!blob || !live) return;
        const url = await new Promise<string>((resolve, reject) => {
          const reader = new FileReader();
          reader.onload = () => resolve(String(reader.result));
          reader.onerror = () => reject(reader.error);
          reader.readAsDataURL(blob);
        });
        if (live && url.length <= MAX_PHOTO_CHARS) setContactPhoto(photoSource.id, url);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [photoSource?.id, photoSource?.source, remote, online]);
  const visible = shown.slice(0, rows);
  const loading = contacts === undefined || (sync.running && (contacts?.length ?? 0) === 0);
  const rowProps = (contact: Contact) => ({
    ...contextMenuProps(() => menu(contact), { title: contactDisplayName(contact) }),
    onClick: () => {
      setSelectedId(contact.id);
      setEditing(null);
    },
    'aria-selected': contact.id === selectedId,
  });
  const secondLine = (c: Contact) => (c.firstName || c.lastName ? c.company : c.emails[0]);

  const list = () => {
    if (choices.layout === 'phone') {
      return (
        <table className="contact-phone-table">
          <thead>
            <tr>
              <th>{t('Name')}</th><th>{t('Firma')}</th><th>{t('E-Mail')}</th><th>{t('Telefon')}</th><th>{t('Mobil')}</th>
            </tr>
          </thead>
          <tbody>
            {visible.map((c) => (
              <tr key={c.id} className="contact-row" {...rowProps(c)}>
                <td>{shownName(c, choices.names)}</td>
                <td>{c.company}</td>
                <td>{c.emails[0]}</td>
                <td>{c.phone && <a href={'tel:' + dialDigits(c.phone)}>{c.phone}</a>}</td>
                <td>{c.mobile && <a href={'tel:' + dialDigits(c.mobile)}>{c.mobile}</a>}</td>
              </tr>
            ))}
          </tbody>
        </table>
      );
    }
    if (choices.layout === 'cards') {
      return (
        <ul className="contact-cards">
          {visible.map((c) => (
            <li key={c.id} className="contact-row contact-card" {...rowProps(c)}>
              <ContactPicture contact={c} />
              <strong>{shownName(c, choices.names)}</strong>
              {(c.jobTitle || c.company) && <span>{[c.jobTitle, c.company].filter((p) => p).join(' · ')}</span>}
              {c.emails[0] && <span>{c.emails[0]}</span>}
              {(c.mobile || c.phone) && <span>{c.mobile || c.phone}</span>}
            </li>
          ))}
        </ul>
      );
    }
    const groups: { letter: string; items: Contact[] }[] = [];
    for (const c of visible) {
      const letter = groupLetter(sortKey(c, choices.sort));
      if (groups[groups.length - 1]?.letter !== letter) groups.push({ letter, items: [] });
      groups[groups.length - 1]!.items.push(c);
    }
    return groups.map((group) => (
      <section key={group.letter} className="contact-group">
        <h4>{group.letter}</h4>
        <ul>
          {group.items.map((c) => (
            <li key={c.id} className="contact-row" {...rowProps(c)}>
              <ContactPicture contact={c} />
              <span className="contact-row-text">
                <span className="contact-row-name">{shownName(c, choices.names)}</span>
                {secondLine(c) && <span className="contact-row-second">{secondLine(c)}</span>}
              </span>
            </li>
          ))}
        </ul>
      </section>
    ));
  };

  const indent = (id: string | undefined, depth = 0): number => {
    const parent = folders.find((f) => f.id === id)?.parentId;
    return parent && depth < 10 ? indent(parent, depth + 1) : depth;
  };

  return (
    <div className={'contacts-view' + (selected || editing ? ' has-detail' : '')}>
      <div className="contacts-list-pane">
        <div className="contacts-tools">
          <input type="search" aria-label={t('Kontakte durchsuchen')} placeholder={t('Kontakte durchsuchen')} value={query} onChange={(e) => setQuery(e.target.value)} />
          <button type="button" onClick={() => { setSelectedId(null); setEditing({ key: 'neu', base: { firstName: '', lastName: '', emails: [] } }); }}>{t('Neuer Kontakt')}</button>
          <button type="button" title={t('vCard (.vcf) oder CSV aus Ihrem bisherigen Mailprogramm, Google oder Apple')} onClick={() => fileInput.current?.click()}>{t('Importieren')}</button>
          <input ref={fileInput} type="file" hidden data-testid="contacts-import" accept=".vcf,.csv,text/vcard,text/x-vcard,text/csv" onChange={(e) => { void importFile(e.target.files?.[0]); e.target.value = ''; }} />
          <button type="button" title={t('Alle Kontakte als vCard-Datei (.vcf)')} disabled={shown.length === 0} onClick={exportList}>{t('Exportieren')}</button>
          {remote && (
            <button type="button" title={t('Kontakte mit dem Konto abgleichen')} disabled={sync.running} onClick={() => void runSync(true)}>{sync.running ? '…' : '↻'}</button>
          )}
        </div>
        <div className="contacts-choices">
          {hasServerBook && (
            <select aria-label={t('Adressbuch')} value={book} onChange={(e) => choose({ book: e.target.value })}>
              <option value="all">{t('Alle Kontakte')}</option>
              {folders.map((f) => (
                <option key={f.id} value={f.id}>{'\u00a0\u00a0'.repeat(indent(f.id)) + folderName(f.id)}</option>
              ))}
              <option value="local">{t('Auf diesem Gerät')}</option>
            </select>
          )}
          <div role="group" aria-label={t('Ansicht')} className="contacts-layouts">
            {([['list', 'Liste'], ['cards', 'Visitenkarten'], ['phone', 'Telefonliste']] as [ContactLayout, string][]).map(([value, label]) => (
              <button key={value} type="button" aria-pressed={choices.layout === value} onClick={() => choose({ layout: value })}>{t(label)}</button>
            ))}
          </div>
          <select aria-label={t('Sortierung')} value={choices.sort} onChange={(e) => choose({ sort: e.target.value as ContactSort })}>
            <option value="last">{t('Nach Nachname')}</option>
            <option value="first">{t('Nach Vorname')}</option>
            <option value="company">{t('Nach Firma')}</option>
          </select>
          <select aria-label={t('Namensform')} value={choices.names} onChange={(e) => choose({ names: e.target.value as NameMode })}>
            <option value="first">{t('Vorname Nachname')}</option>
            <option value="last">{t('Nachname, Vorname')}</option>
          </select>
        </div>
        {sync.consent ? (
          <div className="contacts-sync-error" role="status">
            <p>{t('Ihre Kontakte aus Microsoft 365 können angezeigt werden, sobald Sie das einmalig erlauben.')}</p>
            <button
              type="button"
              onClick={() =>
                void import('../services/signIn.ts')
                  .then(({ requestConsent, CONTACT_SCOPES }) => requestConsent(CONTACT_SCOPES))
                  .then(() => runSync(false), (err: unknown) => onNotice(errorMessage(err)))
              }
            >
              {t('Microsoft-Kontakte verbinden')}
            </button>
          </div>
        ) : sync.error !== undefined && (
          <div className="contacts-sync-error" role="status">
            <p>
              {online
                ? t('Kontakte konnten gerade nicht abgeglichen werden. Ihre gespeicherten Kontakte bleiben erhalten.')
                : t('Offline – Kontakte werden abgeglichen, sobald wieder eine Verbindung besteht. Ihre gespeicherten Kontakte bleiben erhalten.')}
            </p>
            <button type="button" disabled={sync.running} onClick={() => void runSync(false)}>{sync.running ? t('Wird abgeglichen …') : t('Erneut versuchen')}</button>
            <details>
              <summary>{t('Details')}</summary>
              {sync.error}
            </details>
          </div>
        )}
        <div className="contacts-list" role="list" aria-label={t('Kontakte')}>
          {loading ? (
            <p className="contacts-empty">{t('Wird geladen …')}</p>
          ) : shown.length === 0 ? (
            <p className="contacts-empty">
              {query.trim() ? t('Keine Treffer.') : t('Noch keine Kontakte. „Neuer Kontakt“, Import einer vCard-Datei oder „Kontakt speichern“ in einer Mail.')}
            </p>
          ) : (
            list()
          )}
          <ContactSearchBlocks
            query={query}
            online={online}
            crm={services.crm}
            searchDirectory={services.calendar?.searchDirectory?.bind(services.calendar)}
            known={knownAddresses}
            onCompose={onCompose}
            onCreate={(fields) => {
              setSelectedId(null);
              setEditing({ key: 'neu', base: fields });
            }}
          />
          {shown.length > rows && (
            <button type="button" className="contacts-more" onClick={() => setRows(rows + PAGE_ROWS)}>{t('Weitere anzeigen ({n})', { n: String(shown.length - rows) })}</button>
          )}
        </div>
        <p className="contacts-footer">
          {hasServerBook
            ? t('{book}: {count}', { book: book === 'all' ? t('Alle Kontakte') : book === 'local' ? t('Auf diesem Gerät') : folderName(book), count: String(bookContacts.length) })
            : t('Kontakte: {count} · auf diesem Gerät gespeichert', { count: String(bookContacts.length) })}
        </p>
      </div>
      <div className="contacts-detail-pane">
        {editing ? (
          <ContactEditor
            key={editing.key}
            base={editing.base}
            isNew={!editing.contact}
            {...(editing.fromSignature ? { fromSignature: editing.fromSignature } : {})}
            canRemoveStoredPhoto={!editing.contact?.source}
            bookLabel={editing.contact ? bookOf(editing.contact) : hasServerBook && book !== 'local' ? folderName(book === 'all' ? 'default' : book) : t('Auf diesem Gerät')}
            crmTargets={crms.map((crm) => ({ key: crmKey(crm), label: crm.label, checked: crmChoice(crmKey(crm)) ?? editing.fromSignature !== undefined }))}
            onCrmChoice={(key, on) => storeChoice(CRM_CHOICE + key, on ? 'on' : 'off')}
            onSave={save}
            onCancel={() => setEditing(null)}
          />
        ) : selected ? (
          <ContactDetail
            contact={selected}
            bookName={bookOf(selected)}
            microsoft={account.kind === 'graph'}
            onBack={() => setSelectedId(null)}
            onCompose={onCompose}
            onEdit={() => setEditing({ key: selected.id, base: selected, contact: selected })}
            onDelete={() => void deleteFromDetail(selected)}
          />
        ) : (
          <div className="contacts-none">
            <p>{t('Kontakt auswählen oder neu anlegen.')}</p>
            <p>{t('Kontakte: {count}', { count: String(contacts?.length ?? 0) })}</p>
          </div>
        )}
      </div>
    </div>
  );
}
