/**
 * The two boxes of the settings dialog for mail drops: "Ablage per
 * E-Mail-Adresse" (the list, the add form with the preset names and hints)
 * and "DATEV Upload Mail" (the two upload addresses, stored as special
 * drops). Both save at once, like the other blocks that act on their own;
 * the checks live in the model, compose/model/mailDrops.ts.
 */
import { useState, type KeyboardEvent } from 'react';
import { openExternal } from '../../ui/links.ts';
import { t } from '../../core/i18n.ts';
import {
  accountingDrops,
  DROP_PRESETS,
  isDatevAddress,
  isDropAddress,
  newDrop,
  presetFor,
  saveMailDrops,
  useMailDrops,
  withDatevDrops,
} from '../model/mailDrops.ts';

const DATEV_HELP = 'https://apps.datev.de/help-center/documents/1007077';
const DATEV_GUIDE = 'https://www.datev.de/web/de/m/ueber-datev/datev-im-web/datev-von-a-z/upload-mail/';

export function MailDropSettings() {
  const drops = useMailDrops();
  const [name, setName] = useState('');
  const [address, setAddress] = useState('');
  const [autoBcc, setAutoBcc] = useState(false);
  const [error, setError] = useState('');
  const shown = drops.filter((drop) => drop.datev === undefined);
  const accounting = new Set(accountingDrops(drops).map((drop) => drop.id));
  const preset = presetFor(name);

  const add = () => {
    const result = newDrop(drops, { name, address, autoBcc });
    if ('error' in result) {
      setError(t(result.error));
      return;
    }
    saveMailDrops([...drops, result.drop]);
    setName('');
    setAddress('');
    setAutoBcc(false);
    setError('');
  };
  const onEnter = (event: KeyboardEvent) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    add();
  };

  return (
    <fieldset className="settings-block maildrops">
      <legend>{t('Ablage per E-Mail-Adresse')}</legend>
      <p className="settings-note">
        {t(
          'Für Systeme, die Mails über eine eigene Adresse annehmen – z. B. autocrm, Evernote, die Blindkopie-Adresse Ihres CRM oder die Beleg-Adresse Ihrer Buchhaltung (DATEV Unternehmen online, Lexware Office, sevDesk …). Mails lassen sich dann mit einem Klick dorthin weiterleiten oder beim Senden automatisch in Blindkopie mitschicken; Rechnungen bieten die Buchhaltung direkt an.',
        )}
      </p>
      {shown.length > 0 && (
        <ul className="maildrop-list">
          {shown.map((drop) => (
            <li key={drop.id}>
              <strong>{drop.name}</strong>
              {accounting.has(drop.id) && <span className="maildrop-tag">{t('Buchhaltung')}</span>}
              <span className="maildrop-address">{drop.address}</span>
              <label>
                <input
                  type="checkbox"
                  checked={drop.autoBcc}
                  onChange={(event) => saveMailDrops(drops.map((d) => (d.id === drop.id ? { ...d, autoBcc: event.target.checked } : d)))}
                />{' '}
                {t('Gesendete Mails in Blindkopie')}
              </label>
              <button type="button" aria-label={t('{name} entfernen', { name: drop.name })} onClick={() => saveMailDrops(drops.filter((d) => d.id !== drop.id))}>
                {t('Entfernen')}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="maildrop-form">
        <label>
          {t('Name')}{' '}
          <input
            value={name}
            list="maildrop-presets"
            placeholder={t('z. B. autocrm oder Evernote')}
            onChange={(event) => setName(event.target.value)}
            onKeyDown={onEnter}
          />
        </label>
        <datalist id="maildrop-presets">
          {DROP_PRESETS.map((p) => (
            <option key={p.name} value={p.name} />
          ))}
        </datalist>
        <label>
          {t('E-Mail-Adresse')}{' '}
          <input value={address} placeholder={t('z. B. belege-4711@beispiel.de')} onChange={(event) => setAddress(event.target.value)} onKeyDown={onEnter} />
        </label>
        {preset && <p className="settings-note">{t('Wo steht die Adresse? {hint}', { hint: t(preset.hint) })}</p>}
        <label>
          <input type="checkbox" checked={autoBcc} onChange={(event) => setAutoBcc(event.target.checked)} /> {t('Gesendete Mails automatisch in Blindkopie (Bcc) an diese Adresse')}
        </label>
        <button type="button" onClick={add}>
          {t('Hinzufügen')}
        </button>
        {error && (
          <p className="settings-error" role="alert">
            {error}
          </p>
        )}
      </div>
    </fieldset>
  );
}

export function DatevUploadSettings({ ownAddress }: { ownAddress: string }) {
  const drops = useMailDrops();
  const storedIn = drops.find((drop) => drop.datev === 'in')?.address ?? '';
  const storedOut = drops.find((drop) => drop.datev === 'out')?.address ?? '';
  const [incoming, setIncoming] = useState(storedIn);
  const [outgoing, setOutgoing] = useState(storedOut);
  const [error, setError] = useState('');
  const [saved, setSaved] = useState(false);
  const changed = incoming.trim() !== storedIn || outgoing.trim() !== storedOut;
  const foreign = [incoming, outgoing].some((value) => isDropAddress(value.trim()) && !isDatevAddress(value));

  const save = () => {
    const result = withDatevDrops(drops, { in: incoming, out: outgoing });
    if ('error' in result) {
      setError(t(result.error));
      return;
    }
    saveMailDrops(result.list);
    setIncoming(incoming.trim());
    setOutgoing(outgoing.trim());
    setError('');
    setSaved(true);
  };
  const edit = (set: (value: string) => void) => (value: string) => {
    set(value);
    setSaved(false);
  };
  const onEnter = (event: KeyboardEvent) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    save();
  };

  return (
    <fieldset className="settings-block datev-upload">
      <legend>{t('DATEV Upload Mail')}</legend>
      <p className="settings-note">
        {t(
          'Belege mit einem Klick an DATEV Unternehmen online: Bei Mails mit PDF- oder TIFF-Rechnung erscheint „An DATEV senden“. Gesendet werden nur die Belege – als neue Mail aus Ihrem Postfach an Ihre persönliche Upload-Adresse. Ohne DATEV-Schnittstelle, ohne Zusatzkosten.',
        )}
      </p>
      <p>
        <button type="button" className="link-button" onClick={() => void openExternal(DATEV_HELP)}>
          {t('Wo finde ich die Upload-Adresse?')}
        </button>{' '}
        <button type="button" className="link-button" onClick={() => void openExternal(DATEV_GUIDE)}>
          {t('Anleitung mit Bildern')}
        </button>
      </p>
      <ol>
        <li>{t('In DATEV Unternehmen online im Bereich Belege die Upload Mail einrichten – je Belegtyp gibt es eine eigene Adresse (oder die Adresse bei Ihrer Steuerkanzlei erfragen).')}</li>
        <li>{t('Dort Ihre Absender-Adresse {address} als berechtigten Absender eintragen und die Bestätigungsmail von DATEV öffnen.', { address: ownAddress })}</li>
        <li>{t('Upload-Adressen hier eintragen und speichern.')}</li>
      </ol>
      <label>
        {t('Upload-Adresse Rechnungseingang')}{' '}
        <input value={incoming} placeholder="belege-eingang@uploadmail.datev.de" onChange={(event) => edit(setIncoming)(event.target.value)} onKeyDown={onEnter} />
      </label>
      <label>
        {t('Upload-Adresse Rechnungsausgang (freiwillig)')}{' '}
        <input value={outgoing} placeholder="belege-ausgang@uploadmail.datev.de" onChange={(event) => edit(setOutgoing)(event.target.value)} onKeyDown={onEnter} />
      </label>
      {foreign && (
        <p className="settings-warning" role="status">
          ⚠ {t('Die Adresse endet nicht auf {domain} – ist das wirklich Ihre DATEV-Upload-Adresse? Bitte prüfen.', { domain: 'uploadmail.datev.de' })}
        </p>
      )}
      <p className="settings-note">
        {t(
          'Je Mail höchstens 10 Dateien und 20 MB (Quorvel.app teilt größere Mengen selbst auf). Reine XRechnung-Dateien (XML) nimmt DATEV Upload Mail nicht an – ZUGFeRD-Rechnungen (PDF) schon. Die Belege liegen danach im deutschen DATEV-Rechenzentrum.',
        )}
      </p>
      <button type="button" disabled={!changed} onClick={save}>
        {t('Speichern')}
      </button>
      {saved && !changed && <span className="settings-saved">✓ {t('Gespeichert')}</span>}
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
    </fieldset>
  );
}
