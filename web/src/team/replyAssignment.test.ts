import { describe, expect, it, vi } from 'vitest';
import type { MailMessage } from '../store/types.ts';
import { replyAssignmentGuard } from './replyAssignment.ts';

const services = (categories: boolean) =>
  ({
    account: { id: 'me', displayName: 'Anna Admin', address: 'anna@firma.de' },
    sharedAccounts: [{ id: 'team', address: 'team@firma.de' }],
    engine: { connector: () => (categories ? { setCategories: async () => undefined } : {}) },
  }) as never;

const mail = (id: string, accountId: string, categories: string[]): MailMessage => ({ id, accountId, categories }) as unknown as MailMessage;

describe('the reply question for mails a colleague is responsible for', () => {
  it.each([
    { name: "a colleague's mail in a shared mailbox", message: mail('1', 'team', ['Zuständig: Bea']), categories: true, asks: 'Zuständig ist Bea – trotzdem antworten?' },
    { name: 'a mail assigned to me', message: mail('2', 'team', ['Zuständig: Anna Admin']), categories: true, asks: null },
    { name: 'an unassigned mail', message: mail('3', 'team', []), categories: true, asks: null },
    { name: 'my own mailbox', message: mail('4', 'me', ['Zuständig: Bea']), categories: true, asks: null },
    { name: 'a shared mailbox without server categories', message: mail('5', 'team', ['Zuständig: Bea']), categories: false, asks: null },
  ])('$name', async ({ message, categories, asks }) => {
    const ask = vi.fn(async () => true);
    expect(await replyAssignmentGuard(ask)(services(categories), message)).toBe(true);
    expect(ask.mock.calls.map((call) => (call as unknown as [{ message: string }])[0].message)).toEqual(asks ? [asks] : []);
  });

  it('remembers a confirmation per message, and a refusal stops the reply and asks again next time', async () => {
    const answers = [false, true];
    const ask = vi.fn(async () => answers.shift()!);
    const guard = replyAssignmentGuard(ask);
    const first = mail('1', 'team', ['Zuständig: Bea']);
    expect(await guard(services(true), first)).toBe(false);
    expect(await guard(services(true), first)).toBe(true);
    expect(await guard(services(true), first)).toBe(true);
    expect(ask).toHaveBeenCalledTimes(2);
    await guard(services(true), mail('2', 'team', ['Zuständig: Bea']));
    expect(ask).toHaveBeenCalledTimes(3);
  });
});
