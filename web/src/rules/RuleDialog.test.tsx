import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Services } from '../services/contracts.ts';
import type { MailFolder } from '../store/types.ts';
import { RuleDialog } from './RuleDialog.tsx';

afterEach(cleanup);

const folder = (id: string, name: string, role: MailFolder['role']): MailFolder =>
  ({ id, accountId: 'acc', remoteId: id, name, role, unreadCount: 0, totalCount: 0 }) as MailFolder;

/** Only what the dialog reads of the services. */
function services(): Services {
  return {
    account: { id: 'acc', kind: 'imap', displayName: 'Anna', address: 'anna@firma.de' },
    db: { listMessages: async () => [] },
    engine: {
      connector: () => ({ account: { id: 'acc', kind: 'imap', displayName: 'Anna', address: 'anna@firma.de' } }),
      listCategories: async () => [],
      rules: { listRules: async () => [] },
      isOnline: () => true,
    },
  } as unknown as Services;
}

describe('RuleDialog', () => {
  it.each([
    ['the account calls its trash "Papierkorb"', [folder('in', 'Posteingang', 'inbox'), folder('tr', 'Papierkorb', 'trash')], 'Löschen (in „Papierkorb“)'],
    ['the account has no trash folder', [folder('in', 'Posteingang', 'inbox')], 'Löschen (in „Gelöschte Elemente“)'],
  ])('names the delete target by the account’s own folder: %s', (_name, folders, label) => {
    render(<RuleDialog services={services()} folders={folders} onClose={() => undefined} onNotice={() => undefined} />);
    expect(screen.getByRole('checkbox', { name: label })).toBeTruthy();
  });
});
