import { describe, expect, it } from 'vitest';
import { movedOrder, orderAccounts } from './accountOrder.ts';

const ACCOUNTS = [
  { id: 'a', label: 'Alice@Example.org' },
  { id: 'b', label: 'bob@example.org' },
  { id: 'c', label: 'Archiv (dieses Gerät)' },
];

describe('mailbox order', () => {
  it.each([
    { stored: [], order: ['a', 'b', 'c'] },
    { stored: ['bob@example.org', 'alice@example.org'], order: ['b', 'a', 'c'] },
    { stored: ['unbekannt', 'archiv (dieses gerät)'], order: ['c', 'a', 'b'] },
  ])('stored $stored gives $order', ({ stored, order }) => {
    expect(orderAccounts(ACCOUNTS, stored).map((a) => a.id)).toEqual(order);
  });

  it.each([
    { id: 'a', to: 1, labels: ['bob@example.org', 'alice@example.org', 'archiv (dieses gerät)'] },
    { id: 'c', to: 0, labels: ['archiv (dieses gerät)', 'alice@example.org', 'bob@example.org'] },
    { id: 'a', to: -1, labels: ['alice@example.org', 'bob@example.org', 'archiv (dieses gerät)'] },
    { id: 'b', to: 9, labels: ['alice@example.org', 'archiv (dieses gerät)', 'bob@example.org'] },
  ])('moving $id to $to stores every label in lower case', ({ id, to, labels }) => {
    expect(movedOrder(ACCOUNTS, id, to)).toEqual(labels);
  });
});
