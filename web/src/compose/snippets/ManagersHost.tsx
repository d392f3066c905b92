/**
 * The snippet and template managers as the main screen mounts them. Anything
 * may open them through `openSnippets()` and `openTemplates()` (window events
 * "quorvel:open-snippets" and "quorvel:open-templates"), so the command bar,
 * the composer and the settings need no handle on the main screen. A template
 * taken from the manager starts a new mail of the main account with only its
 * subject and HTML body.
 */
import { useEffect, useState } from 'react';
import { lazyView } from '../../ui/lazyView.tsx';
import type { Notify } from '../../ui/toasts.tsx';
import { recordValue } from '../../core/valueCounters.ts';
import type { MailDatabase } from '../../store/db.ts';
import type { MailTemplate } from '../../store/types.ts';
import type { ComposeInit } from '../replyContext.ts';
import type { SnippetsDialogProps } from './SnippetsDialog.tsx';
import type { TemplatesDialogProps } from './TemplatesDialog.tsx';

export const OPEN_SNIPPETS_EVENT = 'quorvel:open-snippets';
export const OPEN_TEMPLATES_EVENT = 'quorvel:open-templates';

const SnippetsDialog = lazyView<SnippetsDialogProps>(() => import('./SnippetsDialog.tsx'), 'SnippetsDialog');
const TemplatesDialog = lazyView<TemplatesDialogProps>(() => import('./TemplatesDialog.tsx'), 'TemplatesDialog');

export function openSnippets(): void {
  window.dispatchEvent(new Event(OPEN_SNIPPETS_EVENT));
}

export function openTemplates(): void {
  window.dispatchEvent(new Event(OPEN_TEMPLATES_EVENT));
}

/** What a template hands to a new mail: its subject and HTML body, nothing filled in. */
export function templateInit(template: Pick<MailTemplate, 'subject' | 'bodyHtml'>): ComposeInit {
  return { subject: template.subject, bodyHtml: template.bodyHtml };
}

export interface ManagersHostProps {
  services: { db: MailDatabase };
  notify: Notify;
  /** Opens a new mail of the main account. */
  onCompose: (init: ComposeInit) => void;
}

export function ManagersHost({ services, notify, onCompose }: ManagersHostProps) {
  const [open, setOpen] = useState<'snippets' | 'templates' | null>(null);
  useEffect(() => {
    const snippets = () => setOpen('snippets');
    const templates = () => setOpen('templates');
    window.addEventListener(OPEN_SNIPPETS_EVENT, snippets);
    window.addEventListener(OPEN_TEMPLATES_EVENT, templates);
    return () => {
      window.removeEventListener(OPEN_SNIPPETS_EVENT, snippets);
      window.removeEventListener(OPEN_TEMPLATES_EVENT, templates);
    };
  }, []);
  const onNotice = (text: string, undo?: () => void) => notify(text, undo);
  if (open === 'snippets') return <SnippetsDialog services={services} onClose={() => setOpen(null)} onNotice={onNotice} />;
  if (open === 'templates') {
    return (
      <TemplatesDialog
        services={services}
        onClose={() => setOpen(null)}
        onNotice={onNotice}
        onUse={(template) => {
          recordValue('templates');
          onCompose(templateInit(template));
        }}
      />
    );
  }
  return null;
}
