/**
 * "Ausprobieren": one search over every connected system, so the user sees
 * at once whether a connection works and where a hit comes from. Each
 * search builds the CRM anew from what is stored now, so a system connected
 * a moment ago is asked too; an address also looks for the exact contact.
 */
import { useState } from 'react';
import { copyText, appActions } from '../../core/appActions.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { contextMenuProps } from '../../ui/contextMenu.tsx';
import { createCrm } from '../model/createCrm.ts';
import { crmRecordMenu } from '../model/helpers.ts';
import type { CrmContact, CrmContactHit } from '../model/types.ts';

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const msToken = async (scopes: readonly string[]) => (await import('../../backends/graph/msSignIn.ts')).getExtraToken(scopes);

type Result =
  | { kind: 'none' }
  | { kind: 'error'; text: string }
  | { kind: 'done'; hits: CrmContactHit[]; address: boolean; contact: CrmContact | null; label: string };

function menu(title: string, email: string | undefined, source: string | undefined) {
  return contextMenuProps(() => {
    const compose = appActions().compose;
    return crmRecordMenu(
      { title, ...(email ? { email } : {}), ...(source ? { source } : {}) },
      { copy: (value, toast) => void copyText(value, toast), ...(compose ? { compose: (to: string) => compose({ to }) } : {}) },
    );
  });
}

export function CrmTryOut({ microsoft }: { microsoft: boolean }) {
  const [query, setQuery] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<Result | null>(null);
  const q = query.trim();

  const search = async () => {
    if (q.length < 2 || busy) return;
    setBusy(true);
    try {
      const crm = createCrm(undefined, microsoft ? msToken : undefined);
      if (!crm) {
        setResult({ kind: 'none' });
        return;
      }
      const address = ADDRESS.test(q);
      const [hits, contact] = await Promise.all([
        crm.searchContacts ? crm.searchContacts(q, 12) : Promise.resolve([]),
        address && crm.findContact ? crm.findContact(q) : Promise.resolve(null),
      ]);
      setResult({ kind: 'done', hits, address, contact, label: crm.label });
    } catch (err) {
      setResult({ kind: 'error', text: errorMessage(err) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <fieldset className="settings-block crm-tryout">
      <legend>{t('Ausprobieren')}</legend>
      <p className="settings-hint">
        {t('Namen, Firma oder E-Mail-Adresse suchen – in allen verbundenen Systemen. So sehen Sie sofort, ob die Verbindung klappt und woher ein Treffer stammt.')}
      </p>
      <div className="settings-row">
        <input
          aria-label={t('Kontakt suchen')}
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              void search();
            }
          }}
        />
        <button type="button" disabled={busy || q.length < 2} onClick={() => void search()}>
          {busy ? t('Sucht …') : t('Suchen')}
        </button>
      </div>
      {result?.kind === 'none' && <p>{t('Noch kein System verbunden.')}</p>}
      {result?.kind === 'error' && <p role="alert">{'✕ ' + result.text}</p>}
      {result?.kind === 'done' && (
        <>
          {result.address &&
            (result.contact ? (
              <div className="crm-found" {...menu(result.contact.name, result.contact.email, result.contact.source ?? result.label)}>
                <strong>{result.contact.name}</strong>
                {result.contact.companyName && <span> · {result.contact.companyName}</span>}
                <span className="crm-chip">{result.contact.source ?? result.label}</span>
                {result.contact.phone && <span> · {result.contact.phone}</span>}
                {result.contact.openLeads.length > 0 && <span> · {t('{n} offene Vorgänge', { n: result.contact.openLeads.length })}</span>}
                {(result.contact.openInvoices?.length ?? 0) > 0 && <span> · {t('{n} offene Rechnungen', { n: result.contact.openInvoices!.length })}</span>}
              </div>
            ) : (
              <p>{t('Kein Kontakt mit genau dieser Adresse gefunden.')}</p>
            ))}
          {result.hits.length === 0 ? (
            <p>{t('Keine Treffer.')}</p>
          ) : (
            <ul className="crm-hits" aria-label={t('Treffer')}>
              {result.hits.map((hit, index) => (
                <li key={`${hit.source ?? ''}:${hit.email}:${index}`} {...menu(hit.name, hit.email, hit.source ?? result.label)}>
                  <strong>{hit.name}</strong>
                  {hit.companyName && <span> · {hit.companyName}</span>}
                  <span className="crm-muted"> {hit.email}</span>
                  <span className="crm-chip">{hit.source ?? result.label}</span>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </fieldset>
  );
}
