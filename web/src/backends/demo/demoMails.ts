/**
 * The example mails of the demo mailboxes. People, companies and addresses
 * are invented; each mail shows one thing the reading features handle
 * (signatures, e-invoices, fraud hints, blocked images, tracking pixels,
 * newsletters, another language, team assignment).
 */
import { LOGO_PNG_BASE64, UBL_INVOICE_XML, bytesToBase64, makePdf, makeWav, textBase64 } from './attachments.ts';

export interface DemoAddress {
  name: string;
  address: string;
}

export interface DemoAttachment {
  name: string;
  contentType: string;
  contentBase64: string;
  contentId?: string;
}

/** A mail as the demo seeds it; `at` is set when the mailbox is made. */
export interface DemoMailSeed {
  remoteId: string;
  folder: string;
  from: DemoAddress;
  to?: DemoAddress[];
  cc?: DemoAddress[];
  subject: string;
  body: string;
  html?: boolean;
  minutesAgo: number;
  isRead: boolean;
  isFlagged?: boolean;
  attachments?: DemoAttachment[];
  hasAttachments?: boolean;
  categories?: string[];
  listUnsubscribe?: string;
  headers?: Record<string, string>;
  authResults?: string;
  replyTo?: string;
  /** Team mailbox only: the stored team-notes text. */
  teamNotes?: string;
}

export interface DemoMail extends DemoMailSeed {
  at: number;
}

export const DEMO_DOMAIN = 'nordwind-demo.de';
export const DEMO_USER: DemoAddress = { name: 'Demo Nutzer', address: 'demo@' + DEMO_DOMAIN };
export const DEMO_TEAM: DemoAddress = { name: 'Team-Postfach (info@)', address: 'info@' + DEMO_DOMAIN };

const HOUR = 60;
const DAY = 24 * HOUR;

const lena: DemoAddress = { name: 'Lena Hartmann', address: 'l.hartmann@kranich-logistik.de' };
const jonas: DemoAddress = { name: 'Jonas Berger', address: 'jonas.berger@' + DEMO_DOMAIN };
const mira: DemoAddress = { name: 'Mira Yilmaz', address: 'mira.yilmaz@' + DEMO_DOMAIN };

function pdf(name: string, title: string): DemoAttachment {
  return { name, contentType: 'application/pdf', contentBase64: bytesToBase64(makePdf(title)) };
}

/** The mails of the main demo mailbox. */
export function mainMailSeeds(): DemoMailSeed[] {
  return [
    {
      remoteId: 'm1',
      folder: 'inbox',
      from: lena,
      subject: 'Frage zu Ihrem Angebot 2024-117',
      body: [
        'Guten Tag Herr Nutzer,',
        '',
        'vielen Dank für Ihr Angebot vom Montag. Können Sie uns die Lieferung in zwei Teilen anbieten – die Hälfte Ende Mai, den Rest im Juni? Und gilt der Mengenrabatt dann für beide Teile?',
        '',
        'Mit freundlichen Grüßen',
        'Lena Hartmann',
        '',
        '--',
        'Lena Hartmann | Einkauf',
        'Kranich Logistik GmbH | Hafenstraße 12 | 28217 Bremen',
        'Telefon +49 421 555 0183 | Mobil +49 170 555 0183',
        'www.kranich-logistik.de',
        'Geschäftsführung: Paul Kranich, Anke Sommer | Amtsgericht Bremen HRB 99999',
        'Diese E-Mail kann vertrauliche Informationen enthalten. Wenn Sie nicht der richtige Empfänger sind, informieren Sie bitte den Absender und löschen Sie diese E-Mail.',
      ].join('\n'),
      minutesAgo: 12,
      isRead: false,
    },
    {
      remoteId: 'm2',
      folder: 'inbox',
      from: mira,
      subject: 'Kurz 15 Minuten morgen früh?',
      body: 'Hallo, hast du morgen um 9:30 kurz Zeit? Es geht um die Messeplanung. Gruß, Mira',
      minutesAgo: 45,
      isRead: false,
    },
    {
      remoteId: 'm3',
      folder: 'inbox',
      from: { name: 'Bürobedarf Lindner KG', address: 'rechnung@buerobedarf-lindner.de' },
      subject: 'Ihre Rechnung RE-2024-0815',
      body: 'Sehr geehrte Damen und Herren,\n\nanbei erhalten Sie unsere Rechnung RE-2024-0815 über 285,60 EUR als PDF und als E-Rechnung (XRechnung, UBL) sowie unsere Geschäftsbedingungen.\n\nZahlbar bis 16.05.2024 ohne Abzug.\n\nIhr Team von Bürobedarf Lindner',
      minutesAgo: 3 * HOUR,
      isRead: true,
      attachments: [
        pdf('Rechnung_RE-2024-0815.pdf', 'Rechnung RE-2024-0815'),
        { name: 'RE-2024-0815.xml', contentType: 'application/xml', contentBase64: textBase64(UBL_INVOICE_XML) },
        pdf('AGB_Buerobedarf_Lindner.pdf', 'Allgemeine Geschäftsbedingungen'),
      ],
    },
    {
      remoteId: 'm4',
      folder: 'inbox',
      from: jonas,
      subject: 'Protokoll Teamrunde',
      body: 'Hallo zusammen,\n\nanbei das Protokoll der heutigen Teamrunde und eine kurze Sprachnachricht zu den offenen Punkten.\n\nViele Grüße\nJonas',
      minutesAgo: 26 * HOUR,
      isRead: true,
      attachments: [
        {
          name: 'Protokoll_Teamrunde.txt',
          contentType: 'text/plain',
          contentBase64: textBase64(
            'Protokoll Teamrunde\n\n1. Messeplanung: Standfläche ist bestätigt.\n2. Urlaubsplanung: bitte bis Freitag eintragen.\n3. Neuer Drucker im 2. OG.\n',
          ),
        },
        { name: 'Sprachnachricht.wav', contentType: 'audio/wav', contentBase64: bytesToBase64(makeWav()) },
      ],
    },
    {
      remoteId: 'm5',
      folder: 'inbox',
      from: { name: 'Buchhaltung Nordwind', address: 'buchhaltung@nordwlnd-demo.de' },
      subject: 'Dringend: geänderte Bankverbindung für Zahlung heute',
      html: true,
      body:
        '<p>Hallo,</p><p>bitte überweisen Sie die offene Zahlung heute noch auf unser neues Konto. Die Daten finden Sie im Online-Banking:</p>' +
        '<p><a href="https://login-sicherheit.example.net/konto">https://www.sparkasse-nordwind.de/online-banking</a></p>' +
        '<p>Bitte vertraulich behandeln.</p><p>Buchhaltung</p>',
      minutesAgo: 95,
      isRead: false,
      authResults: 'mx.nordwind-demo.de; spf=fail smtp.mailfrom=nordwlnd-demo.de; dkim=none; dmarc=fail header.from=nordwlnd-demo.de',
      replyTo: 'buchhaltung.nordwind@freemail-beispiel.de',
    },
    {
      remoteId: 'm6',
      folder: 'inbox',
      from: { name: 'Paketdienst Möwe', address: 'versand@moewe-paket.de' },
      subject: 'Ihre Sendung kommt heute',
      html: true,
      hasAttachments: false,
      body:
        '<p>Guten Tag,</p><p>Ihre Sendung 0034 5678 9012 wird heute zwischen 10 und 14 Uhr zugestellt.</p>' +
        '<p><img src="https://bilder.moewe-paket.de/karte.png" alt="Karte" width="400" height="200"></p>' +
        '<p><img src="bilder/zusteller.png" alt="Zusteller"> <img src="cid:fehlt@moewe" alt="Fehlt"></p>' +
        '<table><tr><td><img src="cid:logo@moewe" alt="Möwe Paket" width="16" height="16"></td>' +
        '<td>Paketdienst Möwe · Kundenservice · 0800 555 0100</td></tr></table>',
      minutesAgo: 3 * HOUR,
      isRead: true,
      attachments: [{ name: 'logo.png', contentType: 'image/png', contentBase64: LOGO_PNG_BASE64, contentId: 'logo@moewe' }],
    },
    {
      remoteId: 'm7',
      folder: 'inbox',
      from: { name: 'Werkstattbrief', address: 'news@werkstattbrief.de' },
      subject: 'Werkstattbrief Mai: Neues aus der Fertigung',
      html: true,
      body:
        '<p><img src="https://news.werkstattbrief.de/logo.png" alt="Werkstattbrief" width="180" height="40"></p>' +
        '<h1>Neues aus der Fertigung</h1><p>Lesen Sie, wie drei Betriebe ihre Rüstzeiten halbiert haben.</p>' +
        '<p><a href="https://news.werkstattbrief.de/r/1?utm_source=newsletter&amp;utm_medium=email&amp;utm_campaign=mai">Zum Artikel</a></p>' +
        '<img src="https://t.werkstattbrief.de/open/abc123.gif" width="1" height="1" alt="">' +
        '<img src="https://t.werkstattbrief.de/track/abc123.png" style="display:none" alt="">' +
        '<p>Sie möchten den Werkstattbrief nicht mehr erhalten? <a href="https://news.werkstattbrief.de/abmelden?u=abc123">Abmelden</a></p>',
      minutesAgo: 50 * HOUR,
      isRead: true,
      listUnsubscribe: '<mailto:abmelden@werkstattbrief.de?subject=abmelden>',
      headers: {
        'list-id': 'Werkstattbrief <news.werkstattbrief.de>',
        'return-path': '<bounce-abc123@mailing.cleverreach.com>',
      },
    },
    {
      remoteId: 'm8',
      folder: 'inbox',
      from: { name: 'Werkstattbrief', address: 'news@werkstattbrief.de' },
      subject: 'Werkstattbrief April: Energie sparen in der Halle',
      body: 'Werkstattbrief April\n\nEnergie sparen in der Halle: fünf Maßnahmen, die sich im ersten Jahr bezahlt machen.\n\nAbmelden: https://news.werkstattbrief.de/abmelden?u=abc123',
      minutesAgo: 8 * DAY,
      isRead: false,
      listUnsubscribe: '<mailto:abmelden@werkstattbrief.de?subject=abmelden>',
      headers: { 'list-id': 'Werkstattbrief <news.werkstattbrief.de>' },
    },
    {
      remoteId: 'm9',
      folder: 'inbox',
      from: { name: 'Алексей Смирнов', address: 'a.smirnov@volga-trade.example' },
      subject: 'Счёт № 4711 за апрель',
      body: 'Добрый день!\n\nВо вложении счёт № 4711 за апрель. Просим оплатить до конца месяца.\n\nС уважением,\nАлексей Смирнов',
      minutesAgo: 30 * HOUR,
      isRead: true,
    },
    {
      remoteId: 's1',
      folder: 'sent',
      from: DEMO_USER,
      to: [lena],
      subject: 'Angebot 2024-117',
      body: 'Sehr geehrte Frau Hartmann,\n\nanbei unser Angebot 2024-117 wie besprochen.\n\nMit freundlichen Grüßen\nDemo Nutzer',
      minutesAgo: 72 * HOUR,
      isRead: true,
      attachments: [pdf('Angebot_2024-117.pdf', 'Angebot 2024-117')],
    },
    {
      remoteId: 's2',
      folder: 'sent',
      from: DEMO_USER,
      to: [mira],
      subject: 'Messestand: Entwurf',
      html: true,
      body:
        '<p>Hallo Mira,</p><p>hier der Entwurf für den Messestand, Feedback gern bis Donnerstag.</p>' +
        '<div id="Signature"><p>Viele Grüße<br>Demo Nutzer<br>Nordwind Demo GmbH · Vertrieb<br>Telefon +49 40 555 0100</p></div>',
      minutesAgo: 30 * HOUR,
      isRead: true,
    },
  ];
}

function teamNote(name: string, address: string, text: string, at: number): string {
  return JSON.stringify({
    v: 1,
    notes: [{ id: 'note-1', text, at: new Date(at).toISOString(), author: { name, address } }],
  });
}

/** The mails of the team mailbox; `now` dates the seeded team note. */
export function teamMailSeeds(now: number): DemoMailSeed[] {
  const to = [DEMO_TEAM];
  return [
    {
      remoteId: 't1',
      folder: 'inbox',
      from: { name: 'Sabine Kühn', address: 'sabine.kuehn@kunde-beispiel.de' },
      to,
      subject: 'Serviceanfrage: Wartungstermin',
      body: 'Hallo, wir möchten einen Wartungstermin für unsere Anlage vereinbaren. Wann hätten Sie Zeit?',
      minutesAgo: 20,
      isRead: false,
    },
    {
      remoteId: 't2',
      folder: 'inbox',
      from: { name: 'Tom Richter', address: 'tom.richter@kunde-beispiel.de' },
      to,
      subject: 'Drucker im Empfang druckt nicht',
      body: 'Seit heute Morgen druckt der Drucker am Empfang nur leere Seiten.',
      minutesAgo: 2 * HOUR,
      isRead: true,
      categories: ['Zuständig: ' + jonas.name],
      teamNotes: teamNote(jonas.name, jonas.address, 'Toner ist bestellt, kommt morgen.', now - 45 * 60_000),
    },
    {
      remoteId: 't3',
      folder: 'inbox',
      from: { name: 'Buchhaltung Kranich', address: 'buchhaltung@kranich-logistik.de' },
      to,
      subject: 'Rückfrage zur Rechnung 2024-0612',
      body: 'Guten Tag, auf der Rechnung fehlt die Bestellnummer. Können Sie sie nachreichen?',
      minutesAgo: 5 * HOUR,
      isRead: true,
      categories: ['Zuständig: Demo-Postfach'],
    },
    {
      remoteId: 't4',
      folder: 'inbox',
      from: { name: 'Peter Lang', address: 'p.lang@partner-beispiel.de' },
      to,
      subject: 'Zugang zum Kundenportal',
      body: 'Hallo, ich bekomme keinen Zugang zum Kundenportal mehr. Können Sie mein Passwort zurücksetzen?',
      minutesAgo: 28 * HOUR,
      isRead: true,
      categories: ['Zuständig: Demo-Postfach', 'Erledigt'],
    },
    {
      remoteId: 't5',
      folder: 'inbox',
      from: {
        name: 'Maximiliane Alexandra von Hohenberg-Schwarzenfels, Leitung Einkauf und Beschaffung',
        address: 'maximiliane.alexandra.von.hohenberg-schwarzenfels@einkauf-und-beschaffung-international.example',
      },
      to,
      subject:
        'Anfrage zu Rahmenvertrag, Staffelpreisen, Lieferzeiten, Zahlungsbedingungen und Ansprechpartnern für die Standorte Hamburg, Bremen, Hannover und Kiel im kommenden Geschäftsjahr',
      body: 'Guten Tag, wir planen einen Rahmenvertrag für vier Standorte und bitten um ein Angebot.',
      minutesAgo: 3 * DAY,
      isRead: true,
      categories: ['Zuständig: ' + mira.name, '✍ ' + mira.name],
    },
  ];
}

export const TEAM_REPLY_REMOTE_ID = 't5';
export const TEAM_REPLY_COLLEAGUE = mira;
