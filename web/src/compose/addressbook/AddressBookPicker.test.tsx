import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AddressBookPicker, mergeIntoField } from './AddressBookPicker.tsx';

afterEach(() => {
  cleanup();
});

const present = (text: string) => [...text.matchAll(/[^\s<>,;]+@[^\s<>,;]+/g)].map((m) => m[0]);

describe('AddressBookPicker', () => {
  it('marks entries, moves them into the rows and hands back the lists; OK adds what is still marked', () => {
    const onApply = vi.fn();
    render(
      <AddressBookPicker
        contacts={[{ name: 'Anton Berg', emails: ['anton@berg.de'] }, { name: 'Zoë Müller', emails: ['zoe@x.de'] }]}
        known={['carl@kunde.de']}
        field="to"
        onClose={() => undefined}
        onApply={onApply}
      />,
    );
    fireEvent.click(screen.getByRole('option', { name: /Anton Berg/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Cc →' }));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'mull' } });
    expect(screen.getAllByRole('option')).toHaveLength(1);
    fireEvent.click(screen.getByRole('option', { name: /Zoë/ }));
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(onApply).toHaveBeenCalledWith({
      to: [{ name: 'Zoë Müller', address: 'zoe@x.de' }],
      cc: [{ name: 'Anton Berg', address: 'anton@berg.de' }],
      bcc: [],
    });
  });

  it.each([
    ['appends with the name', 'bob@x.de', [{ name: 'Anton', address: 'a@x.de' }], 'bob@x.de, Anton <a@x.de>'],
    ['skips an address already there', 'A@X.de', [{ name: 'Anton', address: 'a@x.de' }], 'A@X.de'],
    ['drops an unfinished name', 'bob@x.de, Ant', [{ name: 'a@x.de', address: 'a@x.de' }], 'bob@x.de, a@x.de'],
    ['into an empty field', '', [{ name: 'B', address: 'b@x.de' }], 'B <b@x.de>'],
  ])('mergeIntoField %s', (_label, text, add, expected) => {
    expect(mergeIntoField(text, add, present)).toBe(expected);
  });
});
