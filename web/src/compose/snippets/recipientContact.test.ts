import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONTACT_LOOKUP_DELAY_MS, firstRecipientAddress, useRecipientContact, type FindRecipientContact } from './recipientContact.ts';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const HELENA = { name: 'Helena Brandt', companyName: 'Brandt GmbH' };

function mount(find: FindRecipientContact | undefined, to: string, online = true) {
  return renderHook(({ to, online }) => useRecipientContact(to, online, find), { initialProps: { to, online } });
}

async function wait(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe('the CRM contact of the first „An“ address', () => {
  it.each([
    { to: 'Helena <H.Brandt@brandt.example>, b@x.example', first: 'h.brandt@brandt.example' },
    { to: 'kein-at-zeichen, b@x.example', first: '' },
    { to: '', first: '' },
  ])('the first address of "$to" is "$first"', ({ to, first }) => {
    expect(firstRecipientAddress(to)).toBe(first);
  });

  it('typing asks once, 400 ms after the last change, and the answer belongs to that address', async () => {
    const find = vi.fn<FindRecipientContact>(async () => HELENA);
    const hook = mount(find, 'h');
    for (const typed of ['h.br', 'h.brandt@brandt', 'h.brandt@brandt.example']) {
      hook.rerender({ to: typed, online: true });
      await wait(CONTACT_LOOKUP_DELAY_MS - 100);
    }
    expect(find).not.toHaveBeenCalled();
    await wait(100);
    expect(find.mock.calls).toEqual([['h.brandt@brandt.example']]);
    expect(hook.result.current).toEqual({ address: 'h.brandt@brandt.example', ...HELENA });

    // Another first recipient: the old contact is not used for it, not even before its own lookup.
    find.mockResolvedValueOnce(null);
    hook.rerender({ to: 'fremd@andere.example', online: true });
    expect(hook.result.current).toBeNull();
    await wait(CONTACT_LOOKUP_DELAY_MS);
    expect(hook.result.current).toBeNull();
  });

  it('drops an answer that comes after the address changed', async () => {
    let answer: (contact: typeof HELENA) => void = () => undefined;
    const find = vi.fn<FindRecipientContact>(
      (address) => (address === 'a@alt.example' ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(null)),
    );
    const hook = mount(find, 'a@alt.example');
    await wait(CONTACT_LOOKUP_DELAY_MS);
    hook.rerender({ to: 'b@neu.example', online: true });
    answer(HELENA);
    await wait(CONTACT_LOOKUP_DELAY_MS);
    expect(find.mock.calls.map(([address]) => address)).toEqual(['a@alt.example', 'b@neu.example']);
    expect(hook.result.current).toBeNull();
  });

  it.each([
    { case: 'offline', find: vi.fn<FindRecipientContact>(async () => HELENA), online: false },
    { case: 'without a CRM', find: undefined, online: true },
  ])('asks nothing $case', async ({ find, online }) => {
    const hook = mount(find, 'h.brandt@brandt.example', online);
    await wait(CONTACT_LOOKUP_DELAY_MS * 2);
    expect(hook.result.current).toBeNull();
    if (find) expect(find).not.toHaveBeenCalled();
  });

  it('a failed lookup leaves no contact', async () => {
    const find = vi.fn<FindRecipientContact>(async () => {
      throw new Error('Odoo: Zeitüberschreitung');
    });
    const hook = mount(find, 'h.brandt@brandt.example');
    await wait(CONTACT_LOOKUP_DELAY_MS);
    expect(find).toHaveBeenCalledTimes(1);
    expect(hook.result.current).toBeNull();
  });
});
