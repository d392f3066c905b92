/**
 * The editor of the signature library: the list, the editor of the chosen
 * signature, the imports (sent mail, the installed mail program, an HTML
 * file, pasted HTML), the vCard option, the previews with their hints and
 * the legal check. It edits a working copy handed in by its host (the
 * settings section or `SignaturesDialog`), which decides when to save.
 * Everything shown of a signature went through the signature cleaning;
 * imported HTML is cleaned before it is added.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { markText, t } from '../../../core/i18n.ts';
import { sanitizeSignatureHtml } from '../../../core/signatureHtml.ts';
import { isDesktop } from '../../../shell/transport.ts';
import { RichTextEditor, type RichTextEditorHandle } from '../../RichTextEditor.tsx';
import { companySignature, entriesOf, valuesFor } from '../choice.ts';
import { listInstalledSignatures, SIGNATURE_HINT_TEXTS, signatureHints, signatureText } from '../hints.ts';
import {
  addSignature,
  ALL_ADDRESSES,
  duplicateSignature,
  moveSignature,
  removeSignature,
  setSignatureDefault,
  updateSignature,
  type SignatureLibrary,
  type SignatureProfile,
} from '../library.ts';
import { loadDirectoryProfile, refreshDirectoryProfile, useSignatureChanges } from '../store.ts';
import type { SentSource } from './detect.ts';
import { DefaultsTable } from './DefaultsTable.tsx';
import { DesignGallery } from './DesignGallery.tsx';
import { ItemMenu, type ItemAction } from './ItemMenu.tsx';
import { LegalBlockForm } from './LegalBlockForm.tsx';
import { MyDetails } from './MyDetails.tsx';
import { SentMailBox, type TakenSignature } from './SentMailBox.tsx';
import { SignatureTools } from './SignatureTools.tsx';
import { VcardPreview } from './VcardPreview.tsx';
import './manager.css';
import { LEGAL_COUNTRY_KEY, legalCheck, missingRequired, type LegalCountry } from './legal.ts';
import { previewSignature } from './preview.ts';

export interface SignatureManagerProps {
  value: SignatureLibrary;
  onChange: (library: SignatureLibrary) => void;
  profile: SignatureProfile;
  onProfileChange?: (profile: SignatureProfile) => void;
  addresses: readonly string[];
  initialSelected?: string;
  sentSource?: SentSource;
}

type Tab = 'light' | 'dark' | 'phone' | 'text';
const TABS: readonly (readonly [Tab, string])[] = [
  ['light', 'Hell'],
  ['dark', 'Dunkel'],
  ['phone', 'Handy'],
  ['text', 'Nur Text'],
];

const LEGAL_NOTES: Record<LegalCountry, string> = {
  DE: markText('Geschäftliche Mails nach außen brauchen nach § 37a HGB, § 35a GmbHG bzw. § 80 AktG diese Angaben. Gesendet wird trotzdem – dies ist ein Hinweis, keine Rechtsberatung.'),
  AT: markText('Nach § 14 UGB gehören diese Angaben auch in E-Mails. Hinweis, keine Rechtsberatung.'),
  CH: markText('Nach Art. 954a OR ist die eingetragene Firma vollständig anzugeben. Hinweis, keine Rechtsberatung.'),
};

function readCountry(): LegalCountry {
  try {
    const stored = localStorage.getItem(LEGAL_COUNTRY_KEY);
    return stored === 'AT' || stored === 'CH' ? stored : 'DE';
  } catch {
    return 'DE';
  }
}

export function SignatureManager({ value, onChange, profile, onProfileChange, addresses, initialSelected, sentSource }: SignatureManagerProps) {
  const main = addresses[0] ?? '';
  const [account, setAccount] = useState(main.toLowerCase());
  const company = useMemo(() => companySignature(main), [main]);
  const enforced = company?.enforced === true;
  const entries = entriesOf(value, company);
  const [selected, setSelected] = useState<string | undefined>(initialSelected ?? entries[0]?.id);
  const [message, setMessage] = useState<{ text: string; undo?: () => void }>({ text: '' });
  const [menu, setMenu] = useState(false);
  const [itemMenu, setItemMenu] = useState<string | null>(null);
  const [sentOpen, setSentOpen] = useState(false);
  const [gallery, setGallery] = useState(false);
  const [legalForm, setLegalForm] = useState(false);
  const [paste, setPaste] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>('light');
  const [country, setCountry] = useState<LegalCountry>(readCountry);
  const current = entries.find((s) => s.id === selected);
  // The directory details are read again when a refresh (at most once a day) brought new ones.
  const changes = useSignatureChanges();
  useEffect(() => void refreshDirectoryProfile(), []);
  const directory = useMemo(() => loadDirectoryProfile()?.profile ?? {}, [changes]);
  const values = useMemo(() => valuesFor(main, '', profile, directory), [main, profile, directory]);
  const preview = current ? previewSignature(current.html, values) : '';
  const defaults = value.defaults[account] ?? (account === ALL_ADDRESSES ? {} : (value.defaults[ALL_ADDRESSES] ?? {}));
  const say = (text: string) => setMessage({ text });
  const editor = useRef<RichTextEditorHandle | null>(null);

  const guarded = (work: () => void) => {
    try {
      work();
    } catch (err) {
      say(err instanceof Error ? err.message : String(err));
    }
  };
  const add = (name: string, html: string): string => {
    const result = addSignature(value, name, html);
    onChange(result.library);
    setSelected(result.id);
    return result.library.signatures.find((s) => s.id === result.id)?.name ?? name;
  };
  const importHtml = (name: string, html: string) => {
    const clean = sanitizeSignatureHtml(html);
    if (clean === '') {
      say(t('Darin wurde keine Signatur gefunden.'));
      return;
    }
    guarded(() => say(t('Signatur „{name}“ übernommen.', { name: add(name, clean) })));
  };
  const installed = async () => {
    setMenu(false);
    try {
      const list = await listInstalledSignatures();
      if (list.length === 0) {
        say(t('Keine Signaturen des Microsoft-Mailprogramms gefunden.'));
        return;
      }
      let library = value;
      let last = '';
      for (const entry of list) ({ library, id: last } = addSignature(library, entry.name, entry.html));
      onChange(library);
      setSelected(last);
      say(t('{n} Signaturen übernommen.', { n: list.length }));
    } catch (err) {
      say(err instanceof Error && err.message ? err.message : t('Signaturen konnten nicht gelesen werden.'));
    }
  };
  const takeSent = (taken: TakenSignature[], address: string, asDefault: boolean) =>
    guarded(() => {
      let library = value;
      const ids: string[] = [];
      for (const item of taken) {
        const result = addSignature(library, item.name, item.found.html);
        library = result.library;
        if (asDefault) library = setSignatureDefault(library, address, item.kind, result.id);
        ids.push(result.id);
      }
      onChange(library);
      if (ids[0]) setSelected(ids[0]);
      setSentOpen(false);
      say(ids.length === 1 ? t('Signatur „{name}“ übernommen.', { name: library.signatures.find((s) => s.id === ids[0])?.name ?? address }) : t('{n} Signaturen übernommen.', { n: ids.length }));
    });
  const copyOf = (id: string) =>
    guarded(() => {
      const entry = entries.find((e) => e.id === id);
      if (!entry) return;
      if (entry.locked) {
        add(t('Kopie von {name}', { name: entry.name }), entry.html);
        return;
      }
      const result = duplicateSignature(value, id);
      if (result) {
        onChange(result.library);
        setSelected(result.id);
      }
    });
  const remove = (id: string) => {
    const entry = value.signatures.find((s) => s.id === id);
    if (!entry) return;
    const before = value;
    onChange(removeSignature(value, id));
    setSelected(undefined);
    setMessage({
      text: t('Signatur „{name}“ gelöscht.', { name: entry.name }),
      undo: () => {
        onChange(before);
        setSelected(id);
        say('');
      },
    });
  };
  const act = (id: string, action: ItemAction) => {
    setItemMenu(null);
    if (action === 'edit') setSelected(id);
    else if (action === 'default-new' || action === 'default-reply') {
      const kind = action === 'default-new' ? 'new' : 'reply';
      onChange(setSignatureDefault(value, account, kind, defaults[kind] === id ? undefined : id));
    } else if (action === 'duplicate') copyOf(id);
    else if (action === 'up' || action === 'down') onChange(moveSignature(value, id, action === 'up' ? -1 : 1));
    else remove(id);
  };
  const legal = legalCheck(preview, country);
  const missing = missingRequired(legal);
  const own = current && !current.locked ? value.signatures.findIndex((s) => s.id === current.id) : -1;

  return (
    <div className="signature-manager">
      <div className="signature-actions">
        <button type="button" onClick={() => guarded(() => add(t('Neue Signatur'), ''))}>
          {t('+ Neu')}
        </button>
        <button type="button" title={t('Vorhandene Signaturen übernehmen')} aria-expanded={menu} onClick={() => setMenu(!menu)}>
          {t('Übernehmen')} ▾
        </button>
        <button type="button" title={t('Fertige Signaturvorlage mit Ihren Angaben')} onClick={() => setGallery(!gallery)}>
          {t('Vorlage wählen …')}
        </button>
        {menu && (
          <div className="signature-menu" role="menu">
            {sentSource && (
              <button type="button" role="menuitem" title={t('Auch für geteilte Postfächer – samt Logo')} onClick={() => (setMenu(false), setSentOpen(true))}>
                {t('Aus einer gesendeten Mail')}
              </button>
            )}
            {isDesktop() && (
              <button type="button" role="menuitem" title={t('Liest die Signaturen dieses Computers (nur lesen)')} onClick={() => void installed()}>
                {t('Aus dem Microsoft-Mailprogramm')}
              </button>
            )}
            <label role="menuitem" className="signature-file">
              {t('HTML-Datei wählen …')}
              <input
                type="file"
                accept=".htm,.html"
                hidden
                onChange={(event) => {
                  const file = event.target.files?.[0];
                  event.target.value = '';
                  setMenu(false);
                  if (file) void file.text().then((text) => importHtml(file.name.replace(/\.[^.]+$/, ''), text));
                }}
              />
            </label>
            <button type="button" role="menuitem" onClick={() => (setMenu(false), setPaste(''))}>
              {t('HTML einfügen …')}
            </button>
          </div>
        )}
      </div>
      {message.text && (
        <p role="status">
          {message.text}
          {message.undo && (
            <button type="button" onClick={message.undo}>
              {t('Rückgängig')}
            </button>
          )}
        </p>
      )}
      {gallery && (
        <DesignGallery
          values={values}
          profile={profile}
          onClose={() => setGallery(false)}
          onTake={(name, html) =>
            guarded(() => {
              add(name, html);
              setGallery(false);
              say(t('Vorlage „{name}“ als neue Signatur angelegt – Ihre Angaben füllen die Platzhalter.', { name }));
            })
          }
        />
      )}
      {sentOpen && sentSource && <SentMailBox source={sentSource} addresses={addresses} onTake={takeSent} />}
      {paste !== null && (
        <div className="signature-paste">
          <label>
            {t('HTML-Quelltext der Signatur')}
            <textarea value={paste} onChange={(event) => setPaste(event.target.value)} />
          </label>
          <button type="button" onClick={() => setPaste(null)}>
            {t('Abbrechen')}
          </button>
          <button
            type="button"
            disabled={paste.trim() === ''}
            onClick={() => {
              importHtml(t('Eingefügte Signatur'), paste);
              setPaste(null);
            }}
          >
            {t('Übernehmen')}
          </button>
        </div>
      )}
      {addresses.length > 1 && (
        <label title={t('„Neu“ und „Antwort“ in der Liste gelten für dieses Konto')}>
          {t('Für Konto')}{' '}
          <select value={account} onChange={(event) => setAccount(event.target.value)}>
            {[...new Set(addresses.map((a) => a.toLowerCase()))].map((a) => (
              <option key={a} value={a}>
                {a}
              </option>
            ))}
            <option value={ALL_ADDRESSES}>{t('Alle weiteren Adressen (z. B. Aliasse)')}</option>
          </select>
        </label>
      )}
      {entries.length === 0 ? (
        <p>{t('Noch keine Signatur. Legen Sie eine an oder übernehmen Sie eine vorhandene.')}</p>
      ) : (
        <ul className="signature-list" role="listbox" aria-label={t('Signaturen')}>
          {entries.map((s) => {
            const index = value.signatures.findIndex((o) => o.id === s.id);
            return (
              <li
                key={s.id}
                role="option"
                aria-selected={s.id === selected}
                onClick={() => setSelected(s.id)}
                onContextMenu={(event) => {
                  event.preventDefault();
                  setItemMenu(s.id);
                }}
              >
                {(s.locked ? '🔒 ' : '') + s.name}
                {defaults.new === s.id && <span className="signature-tag">{t('Neu')}</span>}
                {defaults.reply === s.id && <span className="signature-tag">{t('Antwort')}</span>}
                <button
                  type="button"
                  aria-haspopup="menu"
                  aria-label={t('Aktionen für {name}', { name: s.name })}
                  onClick={(event) => {
                    event.stopPropagation();
                    setItemMenu(itemMenu === s.id ? null : s.id);
                  }}
                >
                  ⋯
                </button>
                {itemMenu === s.id && (
                  <ItemMenu
                    entry={s}
                    isNew={defaults.new === s.id}
                    isReply={defaults.reply === s.id}
                    enforced={enforced}
                    first={index === 0}
                    last={index === value.signatures.length - 1}
                    onAction={(action) => act(s.id, action)}
                  />
                )}
              </li>
            );
          })}
        </ul>
      )}
      {!current ? (
        <p>{t('Signatur auswählen oder neu anlegen.')}</p>
      ) : current.locked ? (
        <div className="signature-editor">
          <p>
            {enforced
              ? t('Von Ihrer Firma verbindlich vorgegeben – beim Schreiben nur diese Signatur wählbar.')
              : t('Von Ihrer Firma vorgegeben – nur lesbar. Ihre Angaben (Name, Telefon …) werden automatisch eingesetzt.')}
          </p>
          <button
            type="button"
            disabled={enforced}
            title={enforced ? t('Ihre Firma gibt diese Signatur verbindlich vor.') : t('Als eigene Signatur kopieren und anpassen')}
            onClick={() => copyOf(current.id)}
          >
            {t('Als eigene kopieren')}
          </button>
        </div>
      ) : (
        <div className="signature-editor">
          <label>
            {t('Name')}{' '}
            <input
              value={current.name}
              maxLength={80}
              onChange={(event) => onChange(updateSignature(value, current.id, { name: event.target.value }))}
              onBlur={(event) => event.target.value.trim() === '' && onChange(updateSignature(value, current.id, { name: t('Signatur') }))}
            />
          </label>
          <button type="button" title={t('Nach oben')} aria-label={t('Nach oben')} disabled={own <= 0} onClick={() => onChange(moveSignature(value, current.id, -1))}>
            ↑
          </button>
          <button
            type="button"
            title={t('Nach unten')}
            aria-label={t('Nach unten')}
            disabled={own < 0 || own >= value.signatures.length - 1}
            onClick={() => onChange(moveSignature(value, current.id, 1))}
          >
            ↓
          </button>
          <button type="button" onClick={() => copyOf(current.id)}>
            {t('Duplizieren')}
          </button>
          <button type="button" onClick={() => remove(current.id)}>
            {t('Löschen')}
          </button>
          <RichTextEditor
            key={current.id}
            initialHtml={current.html}
            ariaLabel={t('Signatur')}
            formatTools="bar"
            handle={editor}
            cleanPastedHtml={sanitizeSignatureHtml}
            extraTools={<SignatureTools editor={editor} onMessage={say} />}
            onChange={(html) => onChange(updateSignature(value, current.id, { html }))}
          />
          <label className="settings-check">
            <input type="checkbox" checked={current.vcard === true} onChange={(event) => onChange(updateSignature(value, current.id, { vcard: event.target.checked }))} />
            <span>{t('Meine Kontaktdaten als Visitenkarte (.vcf) anhängen')}</span>
          </label>
          {current.vcard && <VcardPreview values={values} />}
        </div>
      )}
      {current && (
        <div className="signature-previews" role="group" aria-label={t('Vorschau')}>
          <div role="tablist">
            {TABS.map(([id, label]) => (
              <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
                {t(label)}
              </button>
            ))}
          </div>
          {tab === 'text' ? (
            <pre className="signature-preview">{signatureText(preview) || t('(leer)')}</pre>
          ) : (
            <div className={`signature-preview signature-preview-${tab}`} data-testid="signature-preview" dangerouslySetInnerHTML={{ __html: preview }} />
          )}
          {signatureHints(preview).map((hint) => (
            <p key={hint} className="settings-note">
              {t(SIGNATURE_HINT_TEXTS[hint])}
            </p>
          ))}
        </div>
      )}
      {current && (
        <details className="signature-legal">
          <summary>
            {t('Pflichtangaben prüfen')} <span className="signature-tag">{missing > 0 ? t('{n} fehlen', { n: missing }) : t('vollständig')}</span>
          </summary>
          <label>
            {t('Geschäftssitz')}{' '}
            <select
              value={country}
              onChange={(event) => {
                const next = event.target.value as LegalCountry;
                setCountry(next);
                try {
                  localStorage.setItem(LEGAL_COUNTRY_KEY, next);
                } catch {
                  // the choice holds for this view
                }
              }}
            >
              <option value="DE">{t('Deutschland')}</option>
              <option value="AT">{t('Österreich')}</option>
              <option value="CH">{t('Schweiz')}</option>
            </select>
          </label>
          {legal.form && <p>{t('Erkannte Rechtsform: {form}', { form: legal.form })}</p>}
          <ul>
            {legal.items.map((entry) => (
              <li key={entry.id}>
                {entry.state === 'ok' ? '✓' : entry.state === 'check' ? '?' : entry.required ? '✕' : '–'} {t(entry.label)}
                {!entry.required ? ' ' + t('(empfohlen)') : ''}
                {entry.hint ? ' – ' + t(entry.hint) : ''}
              </li>
            ))}
          </ul>
          <p className="settings-note">{t(LEGAL_NOTES[country])}</p>
          {!current.locked &&
            (legalForm ? (
              <LegalBlockForm
                key={country}
                country={country}
                company={values.company ?? ''}
                onClose={() => setLegalForm(false)}
                onInsert={(block) => {
                  const html = current.html.trim() === '' ? block : `${current.html}<br>${block}`;
                  onChange(updateSignature(value, current.id, { html }));
                  setLegalForm(false);
                }}
              />
            ) : (
              <button type="button" onClick={() => setLegalForm(true)}>
                {t('Pflichtangaben-Block erstellen …')}
              </button>
            ))}
        </details>
      )}
      <DefaultsTable value={value} onChange={onChange} addresses={addresses} entries={entries} hasCompany={company !== undefined} enforced={enforced} />
      <MyDetails profile={profile} onChange={(next) => onProfileChange?.(next)} directory={directory} />
    </div>
  );
}
