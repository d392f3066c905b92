import { describe, expect, it } from 'vitest';
import { base64ToBytes } from '../core/base64.ts';
import { moveNoticeMail, otherAttendees } from './moveNotice.ts';
import type { CalendarEvent } from './model/types.ts';

const before: CalendarEvent = {
  id: 'demo:e7',
  accountId: 'demo',
  subject: 'Abstimmung "Q3"\r\nBCC: x@evil.example',
  start: '2026-05-04T08:00:00.000Z',
  end: '2026-05-04T09:00:00.000Z',
  location: 'Raum 1',
  attendees: [
    { name: 'Ich', address: 'Me@Firma.example' },
    { name: 'Jana', address: 'jana@firma.example' },
    { name: '', address: 'JANA@firma.example' },
  ],
};

describe('move notice', () => {
  it('goes to the others once, names old and new time, and makes no promise of an update', () => {
    const after = { ...before, start: '2026-05-05T08:00:00.000Z', end: '2026-05-05T09:00:00.000Z' };
    const to = otherAttendees(before, 'me@firma.example');
    expect(to.map((person) => person.address)).toEqual(['jana@firma.example']);
    const mail = moveNoticeMail(before, after, to, { name: 'Demo Nutzer', address: 'me@firma.example' }, 'fixed');
    expect(mail.subject).toBe('Termin verschoben: Abstimmung "Q3" BCC: x@evil.example');
    const body = mail.body as string;
    expect(body.split('\n\n')[0]).toBe('Guten Tag,');
    expect(body).toContain('Ort: Raum 1');
    expect(body).not.toContain('aktualisiert');
    expect(body.endsWith('Viele Grüße\nDemo Nutzer')).toBe(true);
    const [file] = mail.attachments as { name: string; contentType: string; contentBase64: string }[];
    expect([file!.name, file!.contentType]).toEqual(['termin.ics', 'text/calendar']);
    const ics = new TextDecoder().decode(base64ToBytes(file!.contentBase64)).replace(/\r\n /g, '');
    expect(ics).toContain('UID:fixed@quorvel.app');
    expect(ics).not.toContain('METHOD:');
    // the subject's line break stays inside the SUMMARY value
    expect(ics).toMatch(/SUMMARY:Abstimmung "Q3"\\nBCC: x@evil\.example/);
    expect(ics).toContain('DTSTART:20260505T080000Z');
    expect(ics).toContain('mailto:jana@firma.example');
  });
});
