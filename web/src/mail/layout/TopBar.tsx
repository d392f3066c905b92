/**
 * The main screen's top bar and status bar: folder drawer button, brand,
 * search box, sync state with the outbox count, reminders, the account and
 * the settings and sign-out buttons above; item and unread counts, the sync
 * line, the provider and the version below. Both only show what the main
 * screen hands them and call back; neither keeps state of its own.
 */
import type { ReactNode, RefObject } from 'react';
import { t } from '../../core/i18n.ts';
import { openSettings } from '../../core/settingsOpen.ts';
import { platform } from '../../core/gateway.ts';
import { openGuide } from '../../guide/guideEvent.ts';
import { openValueReport } from '../../core/valueCounters.ts';
import { SearchBox, type SearchBoxProps } from '../../search/SearchBox.tsx';
import type { MailAccount } from '../../store/types.ts';
import { appVersion as VERSION } from '../../version.ts';

const PROVIDERS: Record<string, string> = {
  graph: 'Microsoft 365',
  gmail: 'Gmail',
  imap: 'IMAP',
  ews: 'Exchange',
  hosted: 'quorvel.app',
  mock: 'Demo',
};

export interface TopBarProps {
  account: Pick<MailAccount, 'displayName' | 'address'>;
  foldersOpen: boolean;
  onToggleFolders(): void;
  searchInput: RefObject<HTMLInputElement | null>;
  searchQuery: string;
  searchBusy: boolean;
  suggest: SearchBoxProps['suggest'];
  onSearch(query: string, live: boolean): void;
  onClearSearch(): void;
  loadSearchContext: SearchBoxProps['loadSearchContext'];
  busy: boolean;
  isOnline: boolean;
  outboxPending: number;
  /** The reminders' bell, hosted in the bar. */
  reminders: ReactNode;
  onSync(): void;
  onSignOut(): void;
}

export function TopBar(props: TopBarProps) {
  const { account, busy, isOnline, outboxPending } = props;
  const status = busy ? t('Wird abgeglichen …') : isOnline ? t('Online') : t('Offline');
  return (
    <header className="topbar">
      <button
        type="button"
        className="topbar-folders"
        aria-expanded={props.foldersOpen}
        title={t('Ordner')}
        aria-label={t('Ordner')}
        onClick={props.onToggleFolders}
      >
        <span aria-hidden="true">☰</span>
      </button>
      <span className="topbar-brand">
        <img src="/icon.svg" width={22} height={22} alt="" /> <span className="topbar-brand-name">Quorvel.app</span>
      </span>
      <SearchBox
        inputRef={props.searchInput}
        activeQuery={props.searchQuery}
        busy={props.searchBusy}
        suggest={props.suggest}
        onSearch={props.onSearch}
        onClear={props.onClearSearch}
        loadSearchContext={props.loadSearchContext}
      />
      <span className={'topbar-status ' + (busy ? 'busy' : isOnline ? 'online' : 'offline')}>
        <span className="dot" aria-hidden="true" title={status} />
        <span className="topbar-status-text">{status}</span>
        {outboxPending > 0 && <span className="topbar-badge">{t('{n} ausstehend', { n: outboxPending })}</span>}
      </span>
      {props.reminders}
      <button
        type="button"
        className="topbar-button"
        // While the servers do not answer, a press is the try that finds them back.
        disabled={busy}
        aria-label={t('Synchronisieren')}
        title={t('Synchronisieren')}
        onClick={props.onSync}
      >
        <span aria-hidden="true">⟳ </span>
        <span className="topbar-sync-label">{t('Synchronisieren')}</span>
      </button>
      <span className="topbar-account">
        <span className="mailapp-account">{account.displayName}</span>
        <span className="mailapp-address">{account.address}</span>
        <button type="button" className="link-button topbar-value" onClick={openValueReport}>
          {t('Ihr Nutzen')}
        </button>
      </span>
      {platform() === 'web' && (
        <button type="button" className="topbar-button topbar-download" onClick={() => openGuide({ kind: 'install' })}>
          {t('Offline-Version herunterladen')}
        </button>
      )}
      <button type="button" className="topbar-button topbar-settings" onClick={() => openSettings()}>
        {t('Einstellungen')}
      </button>
      <button type="button" className="topbar-button topbar-signout" onClick={props.onSignOut}>
        {t('Abmelden')}
      </button>
    </header>
  );
}

export interface StatusBarProps {
  accountKind: string;
  mailMode: boolean;
  shownCount: number;
  unreadCount: number;
  outboxPending: number;
  busy: boolean;
  isOnline: boolean;
}

export function StatusBar({ accountKind, mailMode, shownCount, unreadCount, outboxPending, busy, isOnline }: StatusBarProps) {
  return (
    <footer className="statusbar">
      {mailMode && <span>{t('Elemente: {n}', { n: shownCount })}</span>}
      {mailMode && unreadCount > 0 && <span>{t('Ungelesen: {n}', { n: unreadCount })}</span>}
      {outboxPending > 0 && <span>{t('Ausstehend: {n}', { n: outboxPending })}</span>}
      <span>{busy ? t('Wird abgeglichen …') : isOnline ? t('Alle Ordner sind auf dem neuesten Stand.') : t('Offline – Änderungen werden später übertragen')}</span>
      <span className="statusbar-right statusbar-provider">{t('Verbunden mit {provider}', { provider: t(PROVIDERS[accountKind] ?? accountKind) })}</span>
      <span className="statusbar-version" title={t('Quorvel.app Version {version}', { version: VERSION })}>{t('Version {version}', { version: VERSION })}</span>
    </footer>
  );
}
