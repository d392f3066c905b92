/**
 * The mail-program move in its own wide dialog, as the guide opens it, and
 * the settings box that starts it: one button per import source, and, when
 * an earlier move was begun, how far it got with "Fortsetzen". The box only
 * fires the guide request; the guide host owns the dialog.
 */
import { t } from '../../core/i18n.ts';
import { Block, Note } from '../../ui/controls.tsx';
import { Modal } from '../../ui/Modal.tsx';
import { openAccountImport } from '../../guide/guideEvent.ts';
import { IMPORT_SOURCES } from '../sources/sources.ts';
import { AccountImport, type AccountImportProps } from './AccountImport.tsx';
import { loadResume } from './plan.ts';

export interface AccountImportDialogProps extends Pick<AccountImportProps, 'services' | 'addresses' | 'initialSource' | 'onOpenSetting'> {
  onClose: () => void;
}

export function AccountImportDialog(props: AccountImportDialogProps) {
  const { onClose, ...rest } = props;
  return (
    <Modal title={t('Umzug Mailprogramme')} onClose={onClose} wide className="account-import-dialog">
      <AccountImport {...rest} />
      <div className="modal-actions">
        <button type="button" onClick={onClose}>{t('Schließen')}</button>
      </div>
    </Modal>
  );
}

export function AccountImportBox() {
  const resume = loadResume();
  const added = resume ? resume.accounts.filter((a) => resume.done[a.key] === 'added').length : 0;
  return (
    <Block title={t('Umzug Mailprogramme')} id="kontouebernahme">
      <Note>{t('Konten, Signaturen, Adressbücher und Kalender aus Thunderbird und eM Client übernehmen.')}</Note>
      {resume && resume.accounts.length > 0 && (
        <p className="settings-hint">
          {t('Begonnen: {product} – {done} von {n} Konten übernommen.', { product: resume.product, done: added, n: resume.accounts.length })}{' '}
          <button type="button" onClick={() => openAccountImport(resume.source)}>{t('Fortsetzen')}</button>
        </p>
      )}
      <div className="settings-row">
        {IMPORT_SOURCES.map((source, i) => (
          <button key={source.id} type="button" className={i === 0 ? 'primary' : undefined} onClick={() => openAccountImport(source.id)}>
            {t('Aus {program} übernehmen …', { program: t(source.label) })}
          </button>
        ))}
      </div>
    </Block>
  );
}
