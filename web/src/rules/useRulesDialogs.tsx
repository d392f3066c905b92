/**
 * The rules and clean-up dialogs of the main screen in one place: which one
 * is open, and the functions the command bar, the message menu, the reader
 * and the list call to open them. Only one is open at a time; opening the
 * rules manager from a dialog replaces that dialog. The dialogs' code loads
 * when one is first opened, so the main screen starts without it.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useCallback, useMemo, useState, type ComponentProps, type ReactNode } from 'react';
import { lazyView } from '../ui/lazyView.tsx';
import type { Notify } from '../ui/toasts.tsx';
import type { Services } from '../services/contracts.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';
import type { RuleDialog as RuleDialogView } from './RuleDialog.tsx';
import type { RulesManager as RulesManagerView } from './RulesManager.tsx';
import type { SubscriptionsDialog as SubscriptionsDialogView } from './SubscriptionsDialog.tsx';
import type { SweepDialog as SweepDialogView } from './SweepDialog.tsx';

const RuleDialog = lazyView<ComponentProps<typeof RuleDialogView>>(() => import('./RuleDialog.tsx'), 'RuleDialog');
const RulesManager = lazyView<ComponentProps<typeof RulesManagerView>>(() => import('./RulesManager.tsx'), 'RulesManager');
const SweepDialog = lazyView<ComponentProps<typeof SweepDialogView>>(() => import('./SweepDialog.tsx'), 'SweepDialog');
const SubscriptionsDialog = lazyView<ComponentProps<typeof SubscriptionsDialogView>>(() => import('./SubscriptionsDialog.tsx'), 'SubscriptionsDialog');

type Open = { kind: 'rule'; message?: MailMessage } | { kind: 'manage' } | { kind: 'sweep'; message: MailMessage } | { kind: 'subscriptions' } | null;

export interface RulesDialogs {
  createRule(message?: MailMessage): void;
  manageRules(): void;
  sweep(message: MailMessage): void;
  subscriptions(): void;
  ui: ReactNode;
}

export function useRulesDialogs(services: Services, folders: readonly MailFolder[], notify: Notify): RulesDialogs {
  const [open, setOpen] = useState<Open>(null);
  const close = useCallback(() => setOpen(null), []);
  const createRule = useCallback((message?: MailMessage) => setOpen(message ? { kind: 'rule', message } : { kind: 'rule' }), []);
  const manageRules = useCallback(() => setOpen({ kind: 'manage' }), []);
  const sweep = useCallback((message: MailMessage) => setOpen({ kind: 'sweep', message }), []);
  const subscriptions = useCallback(() => setOpen({ kind: 'subscriptions' }), []);
  const corresponded = useLiveQuery(async () => {
    const known = await services.db.getMeta<unknown>('knownRecipients');
    return Array.isArray(known) ? known.filter((a): a is string => typeof a === 'string') : [];
  }, [services.db]);
  const plain = useCallback((text: string, undo?: () => void) => notify(text, undo), [notify]);

  const ui = useMemo(() => {
    if (!open) return null;
    if (open.kind === 'rule') return <RuleDialog services={services} folders={folders} message={open.message} onClose={close} onNotice={plain} onManage={manageRules} />;
    if (open.kind === 'manage') return <RulesManager services={services} onClose={close} onNew={() => createRule()} onNotice={plain} />;
    if (open.kind === 'sweep') return <SweepDialog services={services} message={open.message} onClose={close} onNotice={plain} onManageRules={manageRules} />;
    return <SubscriptionsDialog services={services} folders={folders} corresponded={corresponded ?? []} onClose={close} onNotice={plain} onSweep={sweep} />;
  }, [open, services, folders, close, plain, manageRules, createRule, sweep, corresponded]);

  return { createRule, manageRules, sweep, subscriptions, ui };
}
