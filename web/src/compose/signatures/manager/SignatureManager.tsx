/**
 * The editor of the signature library: the list, the editor of the chosen
 * signature, the imports (sent mail, the installed mail program, an HTML
 * file, pasted HTML), the vCard option, the previews with their hints and
 * the legal check. It edits a working copy handed in by its host (the
 * settings section or `SignaturesDialog`), which decides when to save.
 * Everything shown of a signature went through the signature cleaning;
 * imported HTML is cleaned before it is added.
 */
import { useEffect, useMemo, useState } from 'react';
import { errorMessage, t } from '../../../core/i18n.ts';
import { sanitizeSignatureHtml } from '../../../core/signatureHtml.ts';
import { isDesktop } from '../../../shell/transport.ts';
import { RichTextEditor } from '../../RichTextEditor.tsx';
import { valuesFor } from '../choice.ts';
import { listInstalledSignatures, SIGNATURE_HINT_TEXTS, signatureHints, signatureText } from '../hints.ts';
import { addSignature, ALL_ADDRESSES, duplicateSignature, moveSignature, removeSignature, setSignatureDefault, updateSignature, type SignatureLibrary, type SignatureProfile } from '../library.ts';
import { contextMenuProps, type MenuItem } from '../../../core/contextMenu.tsx';
import { signatureMenu } from '../../../mail/actions/smallMenus.ts';
import { loadDirectoryProfile } from '../store.ts';
import { detectSentSignature, type DetectedSignatures, type FoundSignature, type SentSource } from './detect.ts';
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

function readCountry(): LegalCountry {
  try {
    const stored = localStorage.getItem(LEGAL_COUNTRY_KEY);
    return stored === 'AT' || stored === 'CH' ? stored : 'DE';
  } catch {
    return 'DE';
  }
}

function SentMailBox({ source, addresses, onTake }: { source: SentSource; addresses: readonly string[]; onTake: (found: FoundSignature[], address: string) => void }) {
  const [address, setAddress] = useState(addresses[0] ?? '');
  const [state, setState] = useState<{ phase: 'busy' } | { phase: 'done'; result: DetectedSignatures } | { phase: 'failed'; error: string }>({ phase: 'busy' });
  const [unchecked, setUnchecked] = useState<Set<string>>(new Set());
  useEffect(() => {
    let live = true;
    setState({ phase: 'busy' });
    detectSentSignature(source, address).then(
      (result) => live && setState({ phase: 'done', result }),
      (err: unknown) => live && setState({ phase: 'failed', error: err instanceof Error ? err.message : String(err) }),
    );
    return () => {
      live = false;
    };
  }, [source, address]);
  const found = state.phase === 'done' ? ([['new', state.result.newMail], ['reply', state.result.reply]] as const).filter(([, f]) => f !== undefined) : [];
  return (
    <div className="signature-sent" role="group" aria-label={t('Aus einer gesendeten Mail übernehmen')}>
      <strong>{t('Aus einer gesendeten Mail übernehmen')}</strong>
      <p className="settings-note">
        {t('Liest die Signatur aus Ihren zuletzt gesendeten Mails – so übernehmen Sie auch Signaturen aus Microsoft 365, Gmail oder einem anderen Mailprogramm, samt Logo.')}
      </p>
      {addresses.length > 1 && (
        <label>
          {t('Absender')}{' '}
          <select value={address} onChange={(event) => setAddress(event.target.value)}>
            {addresses.map((a, i) => (
              <option key={a} value={a}>
                {i === 0 ? a : t('{address} (geteiltes Postfach)', { address: a })}
              </option>
            ))}
          </select>
        </label>
      )}
      {state.phase === 'busy' && <p role="status">{t('Gesendete Mails werden durchsucht …')}</p>}
      {state.phase === 'failed' && <p role="alert">{state.error}</p>}
      {state.phase === 'done' && state.result.searched === 0 && (
        <p>{t('Von {address} liegen noch keine gesendeten Mails vor. Senden Sie eine Mail mit Ihrer bisherigen Signatur oder warten Sie, bis der Ordner „Gesendet“ abgeglichen ist.', { address })}</p>
      )}
      {state.phase === 'done' && state.result.searched > 0 && found.length === 0 && (
        <p>
          {(state.result.searched === 1
            ? t('In der gesendeten Mail von {address} wurde keine Signatur erkannt.', { address })
            : t('In {n} gesendeten Mails von {address} wurde keine Signatur erkannt.', { n: state.result.searched, address })) +
            ' ' +
            t('Tipp: Kopieren Sie die Signatur aus einer gesendeten Mail und wählen Sie „HTML einfügen …“.')}
        </p>
      )}
      {found.map(([kind, f]) => (
        <div key={kind} className="signature-found">
          <label>
            <input
              type="checkbox"
              checked={!unchecked.has(kind)}
              onChange={(event) => {
                const next = new Set(unchecked);
                if (event.target.checked) next.delete(kind);
                else next.add(kind);
                setUnchecked(next);
              }}
            />{' '}
            {kind === 'reply' ? t('Für Antworten und Weiterleitungen') : found.length > 1 ? t('Für neue Mails') : t('Gefundene Signatur')}
          </label>
          <p className="settings-note">
            {t('Aus „{subject}“ vom {date}', { subject: f!.subject || t('(ohne Betreff)'), date: new Date(f!.date).toLocaleDateString() })}
            {f!.how === 'common' ? ' · ' + t('erkannt am gleichen Ende mehrerer Mails – bitte prüfen') : ''}
          </p>
          <div className="signature-preview" dangerouslySetInnerHTML={{ __html: sanitizeSignatureHtml(f!.html) }} />
        </div>
      ))}
      {found.length > 0 && (
        <button type="button" onClick={() => onTake(found.filter(([kind]) => !unchecked.has(kind)).map(([, f]) => f!), address)}>
          {t('Übernehmen')}
        </button>
      )}
    </div>
  );
}

export function SignatureManager({ value, onChange, profile, addresses, initialSelected, sentSource }: SignatureManagerProps) {
  const [selected, setSelected] = useState<string | undefined>(initialSelected ?? value.signatures[0]?.id);
  const [message, setMessage] = useState('');
  const [menu, setMenu] = useState(false);
  const [sentOpen, setSentOpen] = useState(false);
  const [paste, setPaste] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>('light');
  const [country, setCountry] = useState<LegalCountry>(readCountry);
  const current = value.signatures.find((s) => s.id === selected);
  const main = addresses[0] ?? '';
  const values = useMemo(() => {
    const directory = loadDirectoryProfile()?.profile ?? {};
    return valuesFor(main, '', profile, directory);
  }, [main, profile]);
  const preview = current ? previewSignature(current.html, values) : '';
  const defaults = value.defaults[main.toLowerCase()] ?? value.defaults[ALL_ADDRESSES] ?? {};

  // The defaults are changed where they were read: the main address's own, else those for all addresses.
  const defaultsKey = value.defaults[main.toLowerCase()] ? main : ALL_ADDRESSES;
  const itemMenu = (id: string): MenuItem[] => {
    const index = value.signatures.findIndex((s) => s.id === id);
    const signature = value.signatures[index];
    if (!signature) return [];
    const toggleDefault = (kind: 'new' | 'reply') => onChange(setSignatureDefault(value, defaultsKey, kind, defaults[kind] === id ? undefined : id));
    return signatureMenu(
      { locked: false, enforced: false, defaultNew: defaults.new === id, defaultReply: defaults.reply === id, first: index === 0, last: index === value.signatures.length - 1 },
      {
        edit: () => setSelected(id),
        setDefaultNew: () => toggleDefault('new'),
        setDefaultReply: () => toggleDefault('reply'),
        copy: () => {
          try {
            const made = duplicateSignature(value, id);
            if (made) {
              onChange(made.library);
              setSelected(made.id);
            }
          } catch (err) {
            setMessage(errorMessage(err));
          }
        },
        up: () => onChange(moveSignature(value, id, -1)),
        down: () => onChange(moveSignature(value, id, 1)),
        remove: () => {
          onChange(removeSignature(value, id));
          if (selected === id) setSelected(undefined);
          setMessage(t('Signatur „{name}“ gelöscht.', { name: signature.name }));
        },
      },
    );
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
      setMessage(t('Darin wurde keine Signatur gefunden.'));
      return;
    }
    setMessage(t('Signatur „{name}“ übernommen.', { name: add(name, clean) }));
  };
  const installed = async () => {
    setMenu(false);
    try {
      const list = await listInstalledSignatures();
      if (list.length === 0) {
        setMessage(t('Keine Signaturen des Microsoft-Mailprogramms gefunden.'));
        return;
      }
      let library = value;
      let last = '';
      for (const entry of list) ({ library, id: last } = addSignature(library, entry.name, entry.html));
      onChange(library);
      setSelected(last);
      setMessage(t('{n} Signaturen übernommen.', { n: list.length }));
    } catch (err) {
      setMessage(err instanceof Error && err.message ? err.message : t('Signaturen konnten nicht gelesen werden.'));
    }
  };
  const takeSent = (found: FoundSignature[], address: string) => {
    let library = value;
    const ids: string[] = [];
    for (const [i, f] of found.entries()) {
      const result = addSignature(library, i === 0 && found.length > 1 ? address : found.length > 1 ? `${address} (Antwort)` : address, f.html);
      library = result.library;
      ids.push(result.id);
    }
    onChange(library);
    if (ids[0]) setSelected(ids[0]);
    setSentOpen(false);
    setMessage(ids.length === 1 ? t('Signatur „{name}“ übernommen.', { name: library.signatures.find((s) => s.id === ids[0])?.name ?? address }) : t('{n} Signaturen übernommen.', { n: ids.length }));
  };
  const legal = legalCheck(preview, country);
  const missing = missingRequired(legal);

  return (
    <div className="signature-manager">
      <div className="signature-actions">
        <button type="button" onClick={() => add(t('Neue Signatur'), '')}>
          {t('+ Neu')}
        </button>
        <button type="button" title={t('Vorhandene Signaturen übernehmen')} aria-expanded={menu} onClick={() => setMenu(!menu)}>
          {t('Übernehmen')} ▾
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
      {message && <p role="status">{message}</p>}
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
      {value.signatures.length === 0 ? (
        <p>{t('Noch keine Signatur. Legen Sie eine an oder übernehmen Sie eine vorhandene.')}</p>
      ) : (
        <ul className="signature-list" role="listbox" aria-label={t('Signaturen')}>
          {value.signatures.map((s) => (
            <li key={s.id} role="option" aria-selected={s.id === selected} onClick={() => setSelected(s.id)} {...contextMenuProps(() => itemMenu(s.id), { label: s.name })}>
              {s.name}
              {defaults.new === s.id && <span className="signature-tag">{t('Neu')}</span>}
              {defaults.reply === s.id && <span className="signature-tag">{t('Antwort')}</span>}
            </li>
          ))}
        </ul>
      )}
      {!current ? (
        <p>{t('Signatur auswählen oder neu anlegen.')}</p>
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
          <button
            type="button"
            onClick={() => {
              onChange(removeSignature(value, current.id));
              setSelected(undefined);
              setMessage(t('Signatur „{name}“ gelöscht.', { name: current.name }));
            }}
          >
            {t('Löschen')}
          </button>
          <RichTextEditor
            key={current.id}
            initialHtml={current.html}
            ariaLabel={t('Signatur')}
            formatTools="bar"
            onChange={(html) => onChange(updateSignature(value, current.id, { html }))}
          />
          <label className="settings-check">
            <input type="checkbox" checked={current.vcard === true} onChange={(event) => onChange(updateSignature(value, current.id, { vcard: event.target.checked }))} />
            <span>{t('Meine Kontaktdaten als Visitenkarte (.vcf) anhängen')}</span>
          </label>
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
          </details>
        </div>
      )}
    </div>
  );
}
