/**
 * What the main screen keeps for the contacts view while it is shown: the
 * pending `ContactRequest` (from "Neuer Kontakt", the app action
 * openContact, the text menu's "Als Kontakt speichern" and the reader's
 * "Kontakt"), the once-per-tab sync of the server address book, and the set
 * of known addresses the reader uses to say "Kontakt" or "Kontakt speichern".
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useCallback, useEffect, useState } from 'react';
import type { Services } from '../services/contracts.ts';
import type { MailMessage } from '../store/types.ts';
import { contactFromAddress, contactFromRow, type ContactFields } from './model/contact.ts';
import { allContacts, syncContactsOncePerTab } from './model/contactStore.ts';
import { contactFromSignature } from './model/signatureScan.ts';

/** A contact to open or to create, with what a mail signature offers. */
export interface ContactRequest extends ContactFields {
  fromSignature?: Partial<ContactFields>;
}

export function useContactsHost(services: Services, isOnline: boolean, showContacts: () => void) {
  const [request, setRequest] = useState<ContactRequest | null>(null);
  const { db, remoteContacts, account, sharedAccounts, engine } = services;
  useEffect(() => syncContactsOncePerTab(db, remoteContacts, account.id, isOnline), [db, remoteContacts, account.id, isOnline]);
  const addresses = useLiveQuery(async () => new Set((await allContacts(db)).flatMap((c) => c.emails)), [db]);

  const open = useCallback(
    (next: ContactRequest) => {
      setRequest(next);
      showContacts();
    },
    [showContacts],
  );

  /** The app action and the text menu: an address, a name, a number, a company. */
  const openPerson = useCallback(
    (address?: string, name?: string, phone?: string, company?: string) => {
      const fields: ContactRequest = address ? contactFromAddress({ address, ...(name ? { name } : {}) }) : { firstName: '', lastName: '', emails: [] };
      if (!address && name) Object.assign(fields, contactFromAddress({ name, address: '' }), { emails: [] });
      if (phone) fields.phone = phone;
      if (company?.trim()) fields.company = company.trim();
      open(fields);
    },
    [open],
  );

  /** The reader's "Kontakt": the sender, with the signature data of the loaded body. */
  const openSender = useCallback(
    async (message: MailMessage) => {
      const sender = { name: message.from?.name ?? '', address: message.from?.address ?? '' };
      const next: ContactRequest = contactFromAddress(sender);
      try {
        const body = await engine.loadBody(message);
        if (body) {
          const own = [account, ...sharedAccounts];
          const found = contactFromSignature(body, sender, { addresses: own.map((a) => a.address), names: own.map((a) => a.displayName) });
          if (Object.keys(found).length > 0) next.fromSignature = found;
        }
      } catch {
        // Without the body the sender alone is offered.
      }
      open(next);
    },
    [engine, account, sharedAccounts, open],
  );

  /** "Auch gefunden": the clicked contact. */
  const openId = useCallback(
    async (id: string) => {
      const row = await db.contacts.get(id);
      const contact = row && contactFromRow(row);
      if (contact) open({ firstName: contact.firstName, lastName: contact.lastName, emails: contact.emails });
      else showContacts();
    },
    [db, open, showContacts],
  );

  return { request, setRequest, open, openPerson, openSender, openId, addresses };
}
