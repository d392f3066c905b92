import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { exportSecrets, loadSecrets, setSecret } from '../../core/secrets.ts';
import { CloudFilePicker } from './CloudFilePicker.tsx';
import { setCloudFetch } from './registry.ts';
import { FAKE_APP_PASSWORD, FAKE_USER, nextcloudFake, type NextcloudFake } from './testing/nextcloudFake.ts';

let fake: NextcloudFake;

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  await loadSecrets();
  for (const name of Object.keys(exportSecrets())) await setSecret(name, '');
  await setSecret('nextcloud-account', JSON.stringify({ baseUrl: 'https://cloud.example.de', user: FAKE_USER, appPassword: FAKE_APP_PASSWORD }));
  fake = nextcloudFake();
  fake.files.set('/Ablage', null);
  fake.files.set('/Ablage/klein.txt', new TextEncoder().encode('klein'));
  fake.files.set('/Ablage/gross.bin', new Uint8Array(2000));
  setCloudFetch((url, init) => fake.handle(new Request(url, init)));
});
afterEach(() => {
  cleanup();
  setCloudFetch(null);
});

describe('cloud file picker', () => {
  it('keeps the selection within the remaining size and attaches what fits', async () => {
    const picked = vi.fn();
    render(<CloudFilePicker maxBytes={1000} onPick={picked} onClose={() => undefined} />);
    screen.getByRole('dialog', { name: 'Aus Nextcloud anhängen' });
    fireEvent.click(await screen.findByRole('button', { name: '📁 Ablage' }));
    const attach = screen.getByRole('button', { name: 'Anhängen' });
    fireEvent.click(await screen.findByLabelText(/gross\.bin/));
    expect(screen.getByRole('alert').textContent).toBe('Zu groß für eine Mail – bitte als Link teilen.');
    expect(attach).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByLabelText(/gross\.bin/));
    fireEvent.click(screen.getByLabelText(/klein\.txt/));
    expect(attach).toHaveProperty('disabled', false);
    fireEvent.click(attach);
    await waitFor(() => expect(picked).toHaveBeenCalledWith([{ name: 'klein.txt', contentType: 'application/octet-stream', contentBase64: btoa('klein') }]));
    expect(fake.requests.filter((line) => line.startsWith('GET'))).toEqual(['GET /remote.php/dav/files/anna/Ablage/klein.txt']);
  });

  it('names an empty folder and a listing error', async () => {
    fake.files.set('/Leer', null);
    render(<CloudFilePicker maxBytes={1000} onPick={() => undefined} onClose={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: '📁 Leer' }));
    await screen.findByText('Dieser Ordner ist leer.');
    fake.files.delete('/Leer');
    fireEvent.click(screen.getByRole('button', { name: /Alle Dateien/ }));
    await screen.findByRole('button', { name: '📁 Ablage' });
    await setSecret('nextcloud-account', JSON.stringify({ baseUrl: 'https://cloud.example.de', user: FAKE_USER, appPassword: 'alt' }));
    cleanup();
    render(<CloudFilePicker maxBytes={1000} onPick={() => undefined} onClose={() => undefined} />);
    expect((await screen.findByRole('alert')).textContent).toBe('Nextcloud: Anmeldung abgelaufen – bitte neu verbinden.');
  });
});
