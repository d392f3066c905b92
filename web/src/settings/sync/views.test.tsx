import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const desktop = { value: true };
vi.mock('../../core/gateway.ts', async (original) => ({
  ...(await original<typeof import('../../core/gateway.ts')>()),
  isDesktop: () => desktop.value,
}));

const { PassphraseFields } = await import('./BackupFileSettings.tsx');
const { TransferOffer } = await import('./TransferOffer.tsx');
const { detectDownloadOs, downloadOrder } = await import('./DownloadDialog.tsx');

afterEach(() => {
  cleanup();
  localStorage.clear();
  desktop.value = true;
});

describe('PassphraseFields', () => {
  it.each([
    ['neun Zei.', 'neun Zei.', null, 'Noch zu kurz – ein kurzer Satz aus mehreren Wörtern ist sicher und gut zu merken.'],
    ['zehn Zeich', 'zehn Zeich', 'zehn Zeich', null],
    ['  zehn mit  ', '  zehn mit  ', '  zehn mit  ', null],
    ['eine lange Passphrase', 'eine lange Passphras', null, 'Die beiden Eingaben sind verschieden.'],
  ])('"%s" / "%s" hands the owner %j', (first, second, handed, hint) => {
    const onChange = vi.fn();
    render(<PassphraseFields onChange={onChange} />);
    fireEvent.change(screen.getByLabelText('Passphrase (mindestens 10 Zeichen)'), { target: { value: first } });
    fireEvent.change(screen.getByLabelText('Passphrase wiederholen'), { target: { value: second } });
    expect(onChange).toHaveBeenLastCalledWith(handed);
    if (hint) expect(screen.getByText(hint)).toBeTruthy();
    else expect(screen.queryAllByRole('alert')).toHaveLength(0);
  });
});

describe('TransferOffer', () => {
  it.each([
    [true, 'imap', null, true],
    [false, 'imap', null, false],
    [true, 'graph', null, false],
    [true, 'mock', null, false],
    [true, 'imap', '1', false],
  ])('desktop %s, account %s, flag %s → shown %s', (isDesktopHost, kind, flag, shown) => {
    desktop.value = isDesktopHost;
    if (flag) localStorage.setItem('tarvik-mail.transfer-offered', flag);
    render(<TransferOffer accountKind={kind} />);
    expect(screen.queryByText('Umstieg aus der Browser-Version?') !== null).toBe(shown);
  });

  it('"Nicht nötig" hides it for good', () => {
    render(<TransferOffer accountKind="imap" />);
    fireEvent.click(screen.getByRole('button', { name: 'Nicht nötig' }));
    expect(screen.queryByText('Umstieg aus der Browser-Version?')).toBeNull();
    expect(localStorage.getItem('tarvik-mail.transfer-offered')).toBe('1');
  });
});

describe('download list', () => {
  it.each([
    [{ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', platform: 'Win32' }, 'windows', ['windows', 'mac', 'linux'], 'windows'],
    [{ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', platform: 'MacIntel' }, 'mac', ['windows', 'mac', 'linux'], null],
    [{ userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0)', platform: 'iPad' }, 'mac', ['windows', 'mac', 'linux'], null],
    [{ userAgent: 'Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)', platform: 'Linux x86_64' }, 'chromeos', ['windows', 'mac', 'linux'], null],
    [{ userAgent: 'Mozilla/5.0 (Linux; Android 14)', platform: 'Linux armv8l', userAgentData: { platform: 'Android' } }, 'linux', ['windows', 'mac', 'linux'], null],
    [{ userAgent: 'Mozilla/5.0', platform: '' }, 'other', ['windows', 'mac', 'linux'], null],
  ])('%j → %s', (nav, os, order, recommended) => {
    expect(detectDownloadOs(nav)).toBe(os);
    const { entries, recommended: mark } = downloadOrder(detectDownloadOs(nav));
    expect(entries.map((e) => e.os)).toEqual(order);
    expect(mark).toBe(recommended);
  });
});
