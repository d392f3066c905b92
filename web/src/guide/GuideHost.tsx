/**
 * The guide host: mounted once by the main screen, it answers every
 * "quorvel:guide" request — the help panel, settings places through the
 * alias table, the move-over wizard (at a step, with handed-over files),
 * the EU mailbox move (which it also lets go on after a restart),
 * the signature manager, the download dialog, the shortcut
 * overview, the command palette and the inbox-section manager through the
 * main screen's callbacks, what's new — and hosts the feedback layer and
 * the tip card. A wizard that this version does not contain yet answers
 * with a visible German notice, never silently. It also marks the shortcuts
 * as seen at the first Ctrl+K or "?" and turns files the operating system
 * hands to the installed web application into a migration request.
 */
import { useCallback, useEffect, useState } from 'react';
import { markText } from '../core/errors.ts';
import { t } from '../core/i18n.ts';
import { openSettings } from '../core/settingsOpen.ts';
import { lazyView } from '../ui/lazyView.tsx';
import type { HelpActionKind, HelpPanelProps } from '../help/HelpPanel.tsx';
import { GUIDE_EVENT, fileHandoffStep, openGuide, settingsAlias, type GuideRequest } from './guideEvent.ts';
import { markShortcutsSeen } from './onboarding.ts';
import { FeedbackLayer } from '../feedback/FeedbackLayer.tsx';
import type { Services } from '../services/contracts.ts';
import type { SignaturesDialogProps } from '../compose/signatures/manager/SignaturesDialog.tsx';
import type { AccountImportDialogProps } from '../import/wizard/AccountImportDialog.tsx';
import type { MigrationWizardProps } from '../import/migration/MigrationWizard.tsx';
import type { EuMoveWizardProps } from '../import/move/EuMoveWizard.tsx';

// The help panel with its articles and the two dialogs load when first opened.
const HelpPanel = lazyView<HelpPanelProps>(() => import('../help/HelpPanel.tsx'), 'HelpPanel');
const WhatsNewDialog = lazyView<{ onClose: () => void }>(() => import('../feedback/WhatsNew.tsx'), 'WhatsNewDialog');
const DownloadDialog = lazyView<{ onClose(): void }>(() => import('../settings/sync/DownloadDialog.tsx'), 'DownloadDialog');
const AccountImportDialog = lazyView<AccountImportDialogProps>(() => import('../import/wizard/AccountImportDialog.tsx'), 'AccountImportDialog');
const MigrationWizard = lazyView<MigrationWizardProps>(() => import('../import/migration/MigrationWizard.tsx'), 'MigrationWizard');
const EuMoveWizard = lazyView<EuMoveWizardProps>(() => import('../import/move/EuMoveWizard.tsx'), 'EuMoveWizard');
const SignaturesDialog = lazyView<SignaturesDialogProps>(() => import('../compose/signatures/manager/SignaturesDialog.tsx'), 'SignaturesDialog');
// The tip card shows its first tip half a minute after start: it loads after the first screen.
const TipCard = lazyView<Record<string, never>>(() => import('./TipCard.tsx'), 'TipCard');

export const TEXT_GUIDE_UNAVAILABLE = markText('„{name}“ ist in dieser Version noch nicht verfügbar.');

const UNBUILT: Partial<Record<GuideRequest['kind'], string>> = {
  migration: markText('Umzug'),
  accountImport: markText('Umzug Mailprogramme'),
  euMove: markText('Umzug zu einem EU-Anbieter'),
  signatures: markText('Signatur-Manager'),
  sections: markText('Posteingangsbereiche'),
  shortcuts: markText('Tastenkürzel-Übersicht'),
};

export interface GuideHostProps {
  /** The signed-in services, for the signature manager's sent-mail import. */
  services?: Services;
  /** The own addresses (main and shared mailboxes) the signature manager works for. */
  addresses?: readonly string[];
  notify: (text: string) => void;
  onOpenShortcuts?: () => void;
  onOpenPalette?: () => void;
  onManageSections?: () => void;
  onDownload?: () => void;
}

function inTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT'
    || (target.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'submit'].includes((target as HTMLInputElement).type));
}

let resumed = false;

interface LaunchQueue { setConsumer(consumer: (params: { files?: readonly { getFile(): Promise<File> }[] }) => void): void }

export function GuideHost(props: GuideHostProps) {
  const { notify, onOpenShortcuts, onOpenPalette, onManageSections, onDownload, services, addresses } = props;
  const [help, setHelp] = useState<{ article?: string } | null>(null);
  const [whatsNew, setWhatsNew] = useState(false);
  const [download, setDownload] = useState(false);
  const [signatures, setSignatures] = useState(false);
  const [accountImport, setAccountImport] = useState<{ source?: string } | null>(null);
  const [migration, setMigration] = useState<{ step?: string; files?: File[] } | null>(null);
  const [euMove, setEuMove] = useState<{ step?: string } | null>(null);

  const unavailable = useCallback((kind: GuideRequest['kind']) => {
    notify(t(TEXT_GUIDE_UNAVAILABLE, { name: t(UNBUILT[kind] ?? kind) }));
  }, [notify]);

  const handle = useCallback((request: GuideRequest) => {
    switch (request.kind) {
      case 'help': setHelp({ article: request.article }); return;
      case 'whatsNew': setWhatsNew(true); return;
      case 'settings': openSettings(request.target === undefined ? undefined : settingsAlias(request.target)); return;
      case 'addAccount': openSettings('geteilte-postfaecher'); return;
      case 'notify': openSettings('benachrichtigungen'); return;
      case 'shortcuts':
        markShortcutsSeen();
        if (onOpenShortcuts) onOpenShortcuts();
        else unavailable('shortcuts');
        return;
      case 'sections':
        if (onManageSections) onManageSections();
        else unavailable('sections');
        return;
      case 'install':
        if (onDownload) onDownload();
        else setDownload(true);
        return;
      case 'accountImport':
        if (services && addresses) setAccountImport(request.source === undefined ? {} : { source: request.source });
        else unavailable('accountImport');
        return;
      case 'migration':
        if (services && addresses) setMigration({ ...(request.step ? { step: request.step } : {}), ...(request.files?.length ? { files: request.files } : {}) });
        else unavailable('migration');
        return;
      case 'euMove':
        if (services) setEuMove(request.step ? { step: request.step } : {});
        else unavailable('euMove');
        return;
      case 'signatures':
        if (addresses && addresses.length > 0) setSignatures(true);
        else unavailable('signatures');
        return;
      default:
        unavailable(request.kind);
    }
  }, [addresses, onDownload, onManageSections, onOpenShortcuts, services, unavailable]);

  useEffect(() => {
    const listener = (event: Event) => {
      const detail = (event as CustomEvent<GuideRequest>).detail;
      if (detail && typeof detail.kind === 'string') handle(detail);
    };
    window.addEventListener(GUIDE_EVENT, listener);
    return () => window.removeEventListener(GUIDE_EVENT, listener);
  }, [handle]);

  // A mailbox move that a closed program interrupted goes on by itself, once per start.
  useEffect(() => {
    if (!services || resumed) return;
    resumed = true;
    // Only a stored target can be a move to go on with; without one, the
    // move's code (and the mail back-ends it brings) stays unloaded.
    void import('../import/move/controller.ts')
      .then(({ readMoveTarget }) => (readMoveTarget() ? import('../import/move/moveServices.ts') : null))
      .then((move) => move?.euMoveController.resumeAfterRestart(services), () => undefined);
  }, [services]);

  // The first Ctrl+K (⌘+K) anywhere or "?" outside a text field counts as having met the shortcuts.
  useEffect(() => {
    const listener = (event: KeyboardEvent) => {
      const palette = (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k';
      const question = event.key === '?' && !event.ctrlKey && !event.metaKey && !event.altKey && !inTextField(event.target);
      if (!palette && !question) return;
      markShortcutsSeen();
      window.removeEventListener('keydown', listener, true);
    };
    window.addEventListener('keydown', listener, true);
    return () => window.removeEventListener('keydown', listener, true);
  }, []);

  // Files handed over by the operating system to the installed web application.
  useEffect(() => {
    const queue = (window as unknown as { launchQueue?: LaunchQueue }).launchQueue;
    if (!queue) return;
    queue.setConsumer((params) => {
      void Promise.all((params.files ?? []).map((f) => f.getFile())).then((files) => {
        const step = fileHandoffStep(files.map((f) => f.name));
        if (step) openGuide({ kind: 'migration', step, files });
      }, () => undefined);
    });
  }, []);

  const action = (kind: HelpActionKind) => {
    if (kind === 'shortcuts' || kind === 'palette') {
      setHelp(null);
      markShortcutsSeen();
      const open = kind === 'shortcuts' ? onOpenShortcuts : onOpenPalette;
      if (open) open();
      else unavailable('shortcuts');
      return;
    }
    if (kind === 'migration' || kind === 'accountImport' || kind === 'euMove') setHelp(null);
    handle({ kind });
  };

  return (
    <>
      {help && (
        <HelpPanel initialArticle={help.article} onClose={() => setHelp(null)} onAction={action}
          onOpenSetting={(target) => { setHelp(null); openSettings(settingsAlias(target)); }} />
      )}
      {whatsNew && <WhatsNewDialog onClose={() => setWhatsNew(false)} />}
      {download && <DownloadDialog onClose={() => setDownload(false)} />}
      {signatures && addresses && (
        <SignaturesDialog addresses={addresses} {...(services ? { services } : {})} onClose={() => setSignatures(false)} />
      )}
      {accountImport && services && addresses && (
        <AccountImportDialog services={services} addresses={addresses} {...(accountImport.source ? { initialSource: accountImport.source } : {})}
          onClose={() => setAccountImport(null)} onOpenSetting={(id) => { setAccountImport(null); openSettings(settingsAlias(id)); }} />
      )}
      {migration && services && addresses && (
        <MigrationWizard services={services} addresses={addresses} {...(migration.step ? { initialStep: migration.step } : {})}
          {...(migration.files ? { initialFiles: migration.files } : {})}
          onClose={() => setMigration(null)} onOpenSetting={(id) => { setMigration(null); openSettings(settingsAlias(id)); }} />
      )}
      {euMove && services && (
        <EuMoveWizard services={services} {...(euMove.step ? { initialStep: euMove.step } : {})} onClose={() => setEuMove(null)} />
      )}
      <FeedbackLayer onOpenWhatsNew={() => setWhatsNew(true)} />
      <TipCard />
    </>
  );
}
