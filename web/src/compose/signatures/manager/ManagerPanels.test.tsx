import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { addSignature, emptyLibrary, type SignatureLibrary, type SignatureProfile } from '../library.ts';
import type { SentSource } from './detect.ts';
import { legalFormFields } from './LegalBlockForm.tsx';
import { SignatureManager } from './SignatureManager.tsx';

afterEach(() => {
  document.body.innerHTML = '';
  localStorage.clear();
});

let latest: SignatureLibrary = emptyLibrary();
let latestProfile: SignatureProfile = {};

function three(): SignatureLibrary {
  let library = emptyLibrary();
  for (const name of ['Eins', 'Zwei', 'Drei']) library = addSignature(library, name, `<p>${name} {Name}</p>`).library;
  return library;
}

function Host({
  start = three(),
  profile: startProfile = { displayName: 'Anna Berg' },
  addresses = ['anna@firma.de'],
  sentSource,
}: {
  start?: SignatureLibrary;
  profile?: SignatureProfile;
  addresses?: string[];
  sentSource?: SentSource;
}) {
  const [library, setLibrary] = useState(start);
  const [profile, setProfile] = useState(startProfile);
  latest = library;
  latestProfile = profile;
  return (
    <SignatureManager value={library} onChange={setLibrary} profile={profile} onProfileChange={setProfile} addresses={addresses} {...(sentSource ? { sentSource } : {})} />
  );
}

const names = () => latest.signatures.map((s) => s.name);
const menuOf = (name: string) => {
  fireEvent.click(screen.getByRole('button', { name: `Aktionen für ${name}` }));
  return within(screen.getByRole('menu', { name: `Aktionen für ${name}` }));
};

describe('signature list menus', () => {
  it.each([
    ['Duplizieren', 'Eins', ['Eins', 'Kopie von Eins', 'Zwei', 'Drei']],
    ['Nach unten', 'Eins', ['Zwei', 'Eins', 'Drei']],
    ['Nach oben', 'Drei', ['Eins', 'Drei', 'Zwei']],
  ])('%s on %s', (action, name, order) => {
    render(<Host />);
    fireEvent.click(menuOf(name).getByRole('menuitem', { name: action }));
    expect(names()).toEqual(order);
  });

  it('disables moving past the ends', () => {
    render(<Host />);
    expect((menuOf('Eins').getByRole('menuitem', { name: 'Nach oben' }) as HTMLButtonElement).disabled).toBe(true);
    expect((menuOf('Drei').getByRole('menuitem', { name: 'Nach unten' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('marks a default for the account and takes it back when chosen again', () => {
    render(<Host />);
    fireEvent.click(menuOf('Zwei').getByRole('menuitemcheckbox', { name: 'Standard für Antworten' }));
    const id = latest.signatures[1]!.id;
    expect(latest.defaults['anna@firma.de']).toEqual({ reply: id });
    expect(within(within(screen.getByRole('listbox', { name: 'Signaturen' })).getByRole('option', { name: /Zwei/ })).getByText('Antwort')).toBeTruthy();
    fireEvent.click(menuOf('Zwei').getByRole('menuitemcheckbox', { name: '✓ Standard für Antworten' }));
    expect(latest.defaults['anna@firma.de']).toBeUndefined();
  });

  it('deletes with undo: the library comes back as it was, defaults included, and the signature is selected', () => {
    let start = three();
    start = { ...start, defaults: { '*': { new: start.signatures[1]!.id } } };
    render(<Host start={start} />);
    fireEvent.click(menuOf('Zwei').getByRole('menuitem', { name: 'Löschen' }));
    expect(names()).toEqual(['Eins', 'Drei']);
    expect(latest.defaults).toEqual({});
    expect(screen.getByRole('status').textContent).toContain('Signatur „Zwei“ gelöscht.');
    fireEvent.click(screen.getByRole('button', { name: 'Rückgängig' }));
    expect(latest).toEqual(start);
    expect(within(screen.getByRole('listbox', { name: 'Signaturen' })).getByRole('option', { name: /Zwei/ }).getAttribute('aria-selected')).toBe('true');
  });
});

describe('defaults table', () => {
  it('stores "Keine Signatur" as null and the empty choice as no entry', () => {
    render(<Host addresses={['anna@firma.de', 'Info@Firma.de']} />);
    const cell = screen.getByLabelText('info@firma.de: Neue Mails') as HTMLSelectElement;
    fireEvent.change(cell, { target: { value: '\u0000none' } });
    expect(latest.defaults['info@firma.de']).toEqual({ new: null });
    const all = screen.getByLabelText('Alle weiteren Adressen (z. B. Aliasse): Antworten & Weiterleitungen') as HTMLSelectElement;
    expect(all.options[0]!.textContent).toBe('Wie neue Mails');
    fireEvent.change(all, { target: { value: latest.signatures[2]!.id } });
    expect(latest.defaults['*']).toEqual({ reply: latest.signatures[2]!.id });
    fireEvent.change(cell, { target: { value: '' } });
    expect(latest.defaults['info@firma.de']).toBeUndefined();
  });
});

describe('own details and previews', () => {
  it('fills the preview from "Meine Angaben" and drops a website that is not http(s)', () => {
    render(<Host start={addSignature(emptyLibrary(), 'Web', '<p>{Name} <a href="{Website}">Web</a> <a href="tel:{Telefon}">Tel</a></p>').library} />);
    fireEvent.change(screen.getByLabelText('Website'), { target: { value: 'javascript:alert(1)' } });
    fireEvent.change(screen.getByLabelText('Telefon'), { target: { value: '+49 30 <b>1234</b>' } });
    fireEvent.change(screen.getByLabelText('Voller Name'), { target: { value: 'Eva Kurz' } });
    expect(latestProfile).toEqual({ displayName: 'Eva Kurz', website: 'javascript:alert(1)', phone: '+49 30 <b>1234</b>' });
    const preview = screen.getByTestId('signature-preview');
    expect(preview.textContent).toContain('Eva Kurz');
    expect(preview.innerHTML).not.toContain('javascript');
    expect(preview.querySelector('a[href^="tel:"]')?.getAttribute('href')).toBe('tel:+49301234');
  });

  it('shows the vCard lines or asks for the name', () => {
    render(<Host profile={{}} />);
    fireEvent.click(screen.getByLabelText('Meine Kontaktdaten als Visitenkarte (.vcf) anhängen'));
    expect(screen.getByText(/Für die Visitenkarte fehlen Ihr Name/)).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Voller Name'), { target: { value: 'Anna Berg' } });
    fireEvent.change(screen.getByLabelText('Position'), { target: { value: 'Vertrieb' } });
    fireEvent.change(screen.getByLabelText('Firma'), { target: { value: 'Firma GmbH' } });
    const card = screen.getByTestId('vcard-preview');
    expect(card.textContent).toContain('Vertrieb, Firma GmbH');
    expect(card.textContent).toContain('anna@firma.de');
    expect(card.textContent).toContain('„Anna Berg.vcf“');
  });
});

describe('design gallery', () => {
  it('adds the design with its placeholders unfilled and previews it filled', () => {
    render(<Host start={emptyLibrary()} profile={{}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Vorlage wählen …' }));
    expect(screen.getByText(/Tipp: Tragen Sie unten unter „Meine Angaben“/)).toBeTruthy();
    fireEvent.click(screen.getByLabelText(/^Kompakt für Antworten/));
    fireEvent.click(screen.getByRole('button', { name: 'Rot' }));
    expect(screen.getByTestId('design-preview').innerHTML).not.toMatch(/\{[A-Za-z]/);
    fireEvent.click(screen.getByRole('button', { name: 'Vorlage übernehmen' }));
    expect(names()).toEqual(['Kompakt für Antworten']);
    expect(latest.signatures[0]!.html).toContain('{');
    expect(latest.signatures[0]!.html.toLowerCase()).toContain('#b3261e');
    expect(screen.getByRole('status').textContent).toBe('Vorlage „Kompakt für Antworten“ als neue Signatur angelegt – Ihre Angaben füllen die Platzhalter.');
  });
});

describe('legal-details block', () => {
  it.each([
    ['DE', 'Muster GmbH', ['company', 'seat', 'court', 'number', 'managers', 'taxId']],
    ['DE', 'Muster AG', ['company', 'seat', 'court', 'number', 'managers', 'board', 'taxId']],
    ['DE', 'Muster GmbH & Co. KG', ['company', 'seat', 'court', 'number', 'managers', 'partner', 'taxId']],
    ['AT', 'Muster GmbH', ['company', 'seat', 'court', 'number', 'managers', 'taxId']],
    ['CH', 'Muster AG', ['company', 'seat', 'taxId']],
  ] as const)('%s %s asks for its fields', (country, company, fields) => {
    const form = company.includes('Co. KG') ? 'GmbH & Co. KG' : company.endsWith('AG') ? 'AG' : 'GmbH';
    expect(legalFormFields(country, form).map(([field]) => field)).toEqual(fields);
  });

  it('names the board for an AG and appends the escaped block after a line break', () => {
    render(<Host start={addSignature(emptyLibrary(), 'Firma', '<p>Anna</p>').library} />);
    fireEvent.click(screen.getByRole('button', { name: 'Pflichtangaben-Block erstellen …' }));
    fireEvent.change(screen.getByLabelText('Firma mit Rechtsform'), { target: { value: 'Muster AG' } });
    expect(screen.getByLabelText('Vorstand (alle Mitglieder)')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Sitz'), { target: { value: 'Köln <b>' } });
    fireEvent.click(screen.getByRole('button', { name: 'In die Signatur einfügen' }));
    const html = latest.signatures[0]!.html;
    expect(html.startsWith('<p>Anna</p><br><div style="font-size:11px;line-height:1.4;color:#666666">Muster AG · Sitz: Köln &lt;b&gt;')).toBe(true);
    expect(html).toContain('Vorstand: [Vorname Nachname]');
  });
});

describe('editor tools', () => {
  it('"Variable" lists the placeholders with their labels and inserts one', () => {
    render(<Host start={addSignature(emptyLibrary(), 'Leer', '').library} />);
    fireEvent.mouseDown(screen.getByRole('button', { name: /Variable/ }));
    const menu = within(screen.getByRole('menu', { name: 'Variable' }));
    expect(menu.getAllByRole('menuitem').map((item) => item.textContent)).toContain('{Telefon} · Telefon');
    screen.getByRole('textbox', { name: 'Signatur' }).focus();
    fireEvent.mouseDown(menu.getByRole('menuitem', { name: '{Telefon} · Telefon' }));
    expect(latest.signatures[0]!.html).toContain('{Telefon}');
  });
});

describe('taking a signature from sent mail', () => {
  const source: SentSource = {
    sentMessages: async () => [{ id: '1', subject: 'Angebot', date: '2026-11-02T08:00:00Z', from: { address: 'anna@firma.de' } }],
    body: async () => ({ contentType: 'html', content: '<p>Hallo</p><div class="gmail_signature"><p>Anna Berg · Firma GmbH</p></div>' }),
    inlineImages: async () => ({}),
  };
  it.each([
    [true, 'Meine Signatur'],
    [false, ''],
  ])('as default: %s, typed name %j', async (asDefault, typed) => {
    render(<Host start={emptyLibrary()} sentSource={source} />);
    fireEvent.click(screen.getByRole('button', { name: /Übernehmen ▾/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Aus einer gesendeten Mail' }));
    const name = (await screen.findByLabelText('Name für neue Mails')) as HTMLInputElement;
    expect(name.value).toBe('anna@firma.de');
    fireEvent.change(name, { target: { value: typed } });
    if (!asDefault) fireEvent.click(screen.getByLabelText('Als Standard für anna@firma.de verwenden'));
    fireEvent.click(screen.getAllByRole('button', { name: 'Übernehmen' }).at(-1)!);
    await waitFor(() => expect(latest.signatures).toHaveLength(1));
    expect(latest.signatures[0]!.name).toBe(typed || 'anna@firma.de');
    expect(latest.defaults).toEqual(asDefault ? { 'anna@firma.de': { new: latest.signatures[0]!.id } } : {});
  });
});
