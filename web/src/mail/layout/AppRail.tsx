/**
 * The app rail on the left of the main screen (a bottom bar on phones) and
 * its "Mehr" sheet, which holds the entries that have no room at the bottom
 * plus settings, the command palette, the install offer of the web build
 * (where the browser offers one) and sign-out. The entries are a table, so that the rail, the
 * sheet and the placeholder title of views still to come share one list.
 * Each entry draws its line icon of the shared set.
 */
import type { MouseEvent } from 'react';
import { openContextMenu } from '../../ui/contextMenu.tsx';
import { t } from '../../core/i18n.ts';
import { openSettings } from '../../core/settingsOpen.ts';
import { Icon, type IconName } from '../../ui/icons.tsx';
import { promptInstall, useInstallAvailable } from '../../core/installPrompt.ts';
import type { ViewState } from '../viewState.ts';
import { policyAllows, usePolicy, type PolicySwitch } from '../../core/companyPolicy.ts';
import { badgeText, useChatUnreadCount } from '../../chat/unread.ts';
import { askChatNoticesOnce } from '../../notifications/chatNotices.ts';
import { corvidaConnected } from '../../core/outsideLinks.ts';

export type RailKind = ViewState['kind'] | 'mail';

// Entries marked wideOnly move into the "Mehr" sheet of the phone layout;
// an entry with `shown` appears only while it answers true.
export const RAIL: { kind: RailKind; label: string; icon: IconName; wideOnly?: boolean; policy?: PolicySwitch; title?: string; shown?: () => boolean }[] = [
  { kind: 'today', label: 'Heute', icon: 'home' },
  { kind: 'mail', label: 'E-Mail', icon: 'mail' },
  { kind: 'calendar', label: 'Kalender', icon: 'calendar' },
  { kind: 'chat', label: 'Chat', icon: 'chat' },
  { kind: 'contacts', label: 'Kontakte', icon: 'contacts', wideOnly: true },
  { kind: 'tasks', label: 'Aufgaben', icon: 'check', wideOnly: true },
  { kind: 'reminders', label: 'Erinnerungen', icon: 'reminder', wideOnly: true },
  { kind: 'attachments', label: 'Alle Anhänge', icon: 'paperclip', wideOnly: true },
  { kind: 'marketing', label: 'E-Mail-Marketing', icon: 'megaphone', wideOnly: true, policy: 'marketing' },
  { kind: 'corvida', label: 'corvida', icon: 'corvida', wideOnly: true, title: 'corvida – Ihr CRM', shown: corvidaConnected },
];

export interface AppRailProps {
  mailMode: boolean;
  view: ViewState | undefined;
  onSwitch(kind: RailKind): void;
  onSignOut(): void;
  /** The command palette. */
  onOpenPalette(): void;
}

export function AppRail({ mailMode, view, onSwitch, onSignOut, onOpenPalette }: AppRailProps) {
  const installable = useInstallAvailable();
  // Entries of a feature the company policy switches off are not offered.
  const policy = usePolicy();
  const entries = RAIL.filter((entry) => (!entry.policy || policyAllows(policy, entry.policy)) && (!entry.shown || entry.shown()));
  const chatBadge = badgeText(useChatUnreadCount());
  // The phone layout's "Mehr": the rail entries that have no room at the bottom.
  const openMore = (event: MouseEvent<HTMLButtonElement>) =>
    openContextMenu(
      [
        ...entries.filter((entry) => entry.wideOnly).map((entry) => ({ id: entry.kind, label: t(entry.label), run: () => onSwitch(entry.kind) })),
        { id: 'settings', label: t('Einstellungen'), run: () => openSettings() },
        { id: 'palette', label: t('Befehle'), run: onOpenPalette },
        ...(installable ? [{ id: 'install', label: t('App installieren'), run: () => void promptInstall() }] : []),
        { id: 'sign-out', label: t('Abmelden'), run: onSignOut },
      ],
      event.currentTarget,
      { sheet: true, title: t('Mehr') },
    );
  return (
    <nav className="rail" aria-label={t('Bereiche')}>
      {entries.map((entry) => {
        const active = entry.kind === 'mail' ? mailMode : view?.kind === entry.kind;
        return (
          <button
            key={entry.kind}
            type="button"
            className={'rail-entry' + (active ? ' active' : '') + (entry.wideOnly ? ' rail-wide-only' : '')}
            aria-current={active ? 'page' : undefined}
            title={t(entry.title ?? entry.label)}
            onClick={() => {
              if (entry.kind === 'chat') askChatNoticesOnce();
              onSwitch(entry.kind);
            }}
          >
            <span className="rail-icon" aria-hidden="true">
              <Icon name={entry.icon} />
              {entry.kind === 'chat' && chatBadge !== '' ? <span className="rail-badge">{chatBadge}</span> : null}
            </span>
            <span className="rail-label">{t(entry.label)}</span>
          </button>
        );
      })}
      <button type="button" className="rail-entry rail-more" title={t('Mehr')} onClick={openMore}>
        <span className="rail-icon" aria-hidden="true">
          ⋯
        </span>
        <span className="rail-label">{t('Mehr')}</span>
      </button>
    </nav>
  );
}
