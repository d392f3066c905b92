/**
 * The contacts view's searches beside its own list: the connected CRM
 * (`searchContacts`) and the company directory of the mail server
 * (`searchDirectory`), each only when the service offers it. A search runs
 * 350 ms after the last keystroke from 2 characters on, online only; the
 * answer to an older query is dropped. Hits whose address already is a
 * contact are hidden.
 */
import { useEffect, useRef, useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { callNumber } from '../core/callNumber.ts';
import { openExternal } from '../ui/links.ts';
import type { CrmConnector } from '../business/model/types.ts';
import { dialDigits } from './contactList.ts';
import { splitPersonName, type ContactFields } from './model/contact.ts';

const DELAY_MS = 350;

interface Hit {
  name: string;
  address: string;
  company?: string;
  jobTitle?: string;
  phone?: string;
  url?: string;
  source?: string;
}

type State = { kind: 'idle' } | { kind: 'busy' } | { kind: 'done'; hits: Hit[] } | { kind: 'error'; text: string };

function useDebouncedSearch(run: ((query: string) => Promise<Hit[]>) | undefined, query: string, online: boolean): State {
  const [state, setState] = useState<State>({ kind: 'idle' });
  const latest = useRef(0);
  useEffect(() => {
    const ticket = ++latest.current;
    const text = query.trim();
    if (!run || !online || text.length < 2) {
      setState({ kind: 'idle' });
      return undefined;
    }
    const timer = setTimeout(() => {
      setState({ kind: 'busy' });
      run(text).then(
        (hits) => ticket === latest.current && setState({ kind: 'done', hits }),
        (err: unknown) => ticket === latest.current && setState({ kind: 'error', text: errorMessage(err) }),
      );
    }, DELAY_MS);
    return () => clearTimeout(timer);
  }, [run, query, online]);
  return state;
}

/** A new contact from a hit: all words of the name but the last as first name, the last as last name. */
export function contactFromHit(hit: Hit): ContactFields {
  const words = hit.name.trim().split(/\s+/).filter((w) => w !== '');
  const names = words.length > 1 ? { firstName: words.slice(0, -1).join(' '), lastName: words[words.length - 1]! } : splitPersonName(hit.name.replace(/,/g, ' '));
  const fields: ContactFields = { ...names, emails: hit.address ? [hit.address.toLowerCase()] : [] };
  if (hit.company) fields.company = hit.company;
  if (hit.jobTitle) fields.jobTitle = hit.jobTitle;
  if (hit.phone) fields.phone = hit.phone;
  return fields;
}

function Block({ title, state, known, tip, query, chip, onCompose, onCreate }: {
  title: string; state: State; known: ReadonlySet<string>; tip: string; query: string; chip: (hit: Hit) => string;
  onCompose(address: string): void; onCreate(fields: ContactFields): void;
}) {
  if (query.trim().length < 2) return <p className="contacts-tip">{tip}</p>;
  if (state.kind === 'idle') return null;
  const hits = state.kind === 'done' ? state.hits.filter((hit) => !known.has(hit.address.toLowerCase())) : [];
  return (
    <section className="contacts-found" aria-label={title}>
      <h4>
        {title} {state.kind === 'busy' ? t('Sucht …') : state.kind === 'done' ? `(${hits.length})` : ''}
      </h4>
      {state.kind === 'error' && <p className="contacts-found-error">✕ {state.text}</p>}
      {state.kind === 'done' && hits.length === 0 && <p>{t('Keine weiteren Treffer.')}</p>}
      <ul>
        {hits.map((hit) => (
          <li key={hit.address} className="contacts-found-row">
            <strong>{hit.name || hit.address}</strong>
            {(hit.jobTitle || hit.company) && <span>{[hit.jobTitle, hit.company].filter((p) => p).join(' · ')}</span>}
            <span>
              {hit.address}
              {hit.phone && (
                <>
                  {' · '}
                  <button type="button" className="link-button" title={t('Anrufen')} onClick={() => void callNumber('tel:' + dialDigits(hit.phone!), hit.name)}>{hit.phone}</button>
                </>
              )}
            </span>
            <span className="contacts-chip">{chip(hit)}</span>
            {hit.phone && <button type="button" title={t('{name} anrufen: {phone}', { name: hit.name, phone: hit.phone })} aria-label={t('{name} anrufen: {phone}', { name: hit.name, phone: hit.phone })} onClick={() => void callNumber('tel:' + dialDigits(hit.phone!), hit.name)}>📞</button>}
            {hit.address && <button type="button" title={t('Mail schreiben')} aria-label={t('Mail schreiben')} onClick={() => onCompose(hit.address)}>✉</button>}
            <button type="button" title={t('Als Kontakt speichern')} aria-label={t('Als Kontakt speichern')} onClick={() => onCreate(contactFromHit(hit))}>+</button>
            {hit.url && <button type="button" title={t('In {crm} öffnen', { crm: chip(hit) })} aria-label={t('In {crm} öffnen', { crm: chip(hit) })} onClick={() => void openExternal(hit.url!)}>↗</button>}
          </li>
        ))}
      </ul>
    </section>
  );
}

export interface ContactSearchBlocksProps {
  query: string;
  online: boolean;
  crm: CrmConnector | null;
  searchDirectory: ((query: string) => Promise<{ name: string; address: string }[]>) | undefined;
  known: ReadonlySet<string>;
  onCompose(address: string): void;
  onCreate(fields: ContactFields): void;
}

export function ContactSearchBlocks({ query, online, crm, searchDirectory, known, onCompose, onCreate }: ContactSearchBlocksProps) {
  const [crmRun] = useState(() =>
    crm?.searchContacts
      ? async (text: string): Promise<Hit[]> =>
          (await crm.searchContacts!(text, 25)).map((hit) => ({
            name: hit.name, address: hit.email, ...(hit.companyName ? { company: hit.companyName } : {}), ...(hit.jobTitle ? { jobTitle: hit.jobTitle } : {}),
            ...(hit.phone ? { phone: hit.phone } : {}), ...(hit.url ? { url: hit.url } : {}), ...(hit.source ? { source: hit.source } : {}),
          }))
      : undefined,
  );
  const [directoryRun] = useState(() => (searchDirectory ? async (text: string): Promise<Hit[]> => (await searchDirectory(text)).map((p) => ({ name: p.name, address: p.address })) : undefined));
  const crmState = useDebouncedSearch(crmRun, query, online);
  const directoryState = useDebouncedSearch(directoryRun, query, online);
  const label = crm?.label ?? '';
  return (
    <>
      {crmRun && (
        <Block
          title={t('In {crm} gefunden', { crm: label })}
          state={crmState}
          known={known}
          query={query}
          tip={t('Tipp: Die Suche findet auch Kontakte aus {crm}.', { crm: label })}
          chip={(hit) => hit.source || label}
          onCompose={onCompose}
          onCreate={onCreate}
        />
      )}
      {directoryRun && (
        <Block
          title={t('Firma (Verzeichnis)')}
          state={directoryState}
          known={known}
          query={query}
          tip={t('Tipp: Die Suche findet auch Personen aus dem Firmenverzeichnis Ihres Servers.')}
          chip={() => t('Firma')}
          onCompose={onCompose}
          onCreate={onCreate}
        />
      )}
    </>
  );
}
