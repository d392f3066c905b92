import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { readSettingsDraft, type SettingsDraft } from '../draft.ts';
import { MeetingSettings } from './meetingSettings.tsx';

let latest: SettingsDraft;
function Harness() {
  const [draft, setDraft] = useState(readSettingsDraft);
  latest = draft;
  return (
    <MeetingSettings
      draft={draft}
      setSetting={(name, value) => setDraft((d) => ({ ...d, settings: { ...d.settings, [name]: value } }))}
      setSecret={(name, value) => setDraft((d) => ({ ...d, secrets: { ...d.secrets, [name]: value } }))}
    />
  );
}

describe('the block "Online-Besprechungen"', () => {
  it('edits the enabled services, their keys, the Jitsi server and the default in the draft', () => {
    localStorage.clear();
    render(<Harness />);
    // webex, teams and google are on by default
    expect(screen.getByLabelText('Webex: Zugangsschlüssel')).toBeTruthy();
    expect(screen.getByText('Nutzt die Microsoft-365-Anmeldung (Berechtigung OnlineMeetings.ReadWrite)')).toBeTruthy();
    expect(screen.queryByLabelText('Zoom: Zugangsschlüssel')).toBeNull();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Zoom' }));
    fireEvent.change(screen.getByLabelText('Zoom: Zugangsschlüssel'), { target: { value: 'zz' } });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Google Meet' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Jitsi Meet' }));
    expect(screen.getByText(/ohne Adresse erstellt die App keine Jitsi-Links/)).toBeTruthy();
    const server = screen.getByLabelText('Jitsi-Server');
    fireEvent.change(server, { target: { value: 'http://jitsi.firma.de' } });
    expect(screen.getByText(/ohne Adresse erstellt die App keine Jitsi-Links/)).toBeTruthy();
    fireEvent.change(server, { target: { value: 'https://meet.jit.si' } });
    expect(screen.getByText(/in den USA betrieben/)).toBeTruthy();
    fireEvent.change(server, { target: { value: 'https://jitsi.firma.de' } });
    expect(screen.getByText('Besprechungslinks entstehen auf diesem Server.')).toBeTruthy();
    const choice = screen.getByLabelText('Standard beim Planen') as HTMLSelectElement;
    expect([...choice.options].map((o) => o.text)).toEqual(['Ohne Online-Besprechung', 'Webex', 'Microsoft Teams', 'Zoom', 'Jitsi Meet']);
    fireEvent.change(choice, { target: { value: 'jitsi' } });
    expect(latest.settings).toMatchObject({ 'meetings-enabled': '["webex","teams","zoom","jitsi"]', 'jitsi-url': 'https://jitsi.firma.de', 'meeting-default': 'jitsi' });
    expect(latest.secrets['zoom-token']).toBe('zz');
  });
});
