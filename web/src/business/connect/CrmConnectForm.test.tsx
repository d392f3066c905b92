// The Dynamics form when Microsoft first wants the user's consent: the
// entered address is kept for the check after the return and the consent
// page opens by redirect for the scopes Microsoft named; no connection is
// reported and no problem shown.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getSetting } from '../../core/prefs.ts';
import { CrmConnectForm } from './CrmConnectForm.tsx';

const ms = vi.hoisted(() => ({ consent: vi.fn(async (_scopes: readonly string[]) => undefined) }));
vi.mock('../../backends/graph/msSignIn.ts', () => {
  class ConsentRequiredError extends Error {
    constructor(readonly scopes: readonly string[]) {
      super('Zustimmung nötig');
      this.name = 'ConsentRequiredError';
    }
  }
  return {
    getExtraToken: async (scopes: readonly string[]) => {
      throw new ConsentRequiredError(scopes);
    },
    requestConsent: ms.consent,
  };
});

afterEach(() => cleanup());

describe('a Microsoft consent during the Dynamics check', () => {
  it('keeps the address, asks for consent for the named scopes and reports nothing as connected', async () => {
    const onSaved = vi.fn();
    render(<CrmConnectForm id="dynamics" microsoft onBack={() => undefined} onSaved={onSaved} />);
    const address = screen.getAllByRole('textbox').at(-1)!;
    fireEvent.change(address, { target: { value: 'firma.crm4.dynamics.com' } });
    fireEvent.click(screen.getByRole('button', { name: 'Prüfen und verbinden' }));
    expect(await screen.findByText('Microsoft fragt jetzt nach Ihrer Zustimmung …')).toBeTruthy();
    expect(ms.consent).toHaveBeenCalledTimes(1);
    expect(ms.consent.mock.calls[0]![0].join(' ')).toContain('firma.crm4.dynamics.com');
    expect(getSetting('crm-dynamics-host')).toBe('firma.crm4.dynamics.com');
    expect(onSaved).not.toHaveBeenCalled();
    expect(screen.queryByText(/^✓/)).toBeNull();
  });
});
