/**
 * The four starting points of a new campaign. Their bodies are inline-styled
 * HTML, since mail programs drop style sheets; the button links are left as
 * "https://" for the user to complete.
 */
import { t, uiLocale } from '../../core/i18n.ts';

export interface CampaignTemplate {
  id: 'newsletter' | 'offer' | 'event' | 'short';
  name: string;
  description: string;
  subject(): string;
  bodyHtml(): string;
}

const H1 = 'font-size:24px;line-height:1.25;color:#1f2333;margin:0 0 12px';
const H2 = 'font-size:18px;color:#1f2333;margin:20px 0 8px';
const P = 'font-size:15px;line-height:1.6;color:#333;margin:0 0 12px';
const BUTTON = 'display:inline-block;background:#f08c00;color:#fff;font-weight:bold;padding:12px 22px;border-radius:8px;text-decoration:none';

const p = (text: string) => `<p style="${P}">${text}</p>`;
const button = (label: string) => `<p style="${P}"><a href="https://" style="${BUTTON}">${label}</a></p>`;
const greeting = () => p(t('Hallo {Vorname},'));
const closing = () => p(t('Viele Grüße'));

export const CAMPAIGN_TEMPLATES: readonly CampaignTemplate[] = [
  {
    id: 'newsletter',
    name: 'Newsletter',
    description: 'Begrüßung, zwei Themen, Knopf zum Weiterlesen',
    subject: () => t('Neuigkeiten von uns – {Monat}').replace('{Monat}', new Date().toLocaleDateString(uiLocale, { month: 'long' })),
    bodyHtml: () =>
      `<h1 style="${H1}">${t('Neuigkeiten von uns')}</h1>` +
      greeting() +
      p(t('heute haben wir zwei Themen für Sie.')) +
      `<h2 style="${H2}">${t('Erstes Thema')}</h2>` +
      p(t('Ein, zwei Sätze zum ersten Thema.')) +
      `<h2 style="${H2}">${t('Zweites Thema')}</h2>` +
      p(t('Ein, zwei Sätze zum zweiten Thema.')) +
      button(t('Weiterlesen')) +
      closing(),
  },
  {
    id: 'offer',
    name: 'Angebot / Aktion',
    description: 'Ein klares Angebot mit Frist und Knopf',
    subject: () => t('{Vorname}, nur bis Monatsende: unser Angebot für Sie'),
    bodyHtml: () =>
      `<h1 style="${H1}">${t('Unser Angebot für Sie')}</h1>` +
      greeting() +
      p(t('nur für kurze Zeit bieten wir Ihnen:')) +
      `<ul style="${P}"><li>${t('Erster Vorteil')}</li><li>${t('Zweiter Vorteil')}</li><li>${t('Dritter Vorteil')}</li></ul>` +
      p(t('Das Angebot gilt bis zum Ende des Monats.')) +
      button(t('Zum Angebot')) +
      closing(),
  },
  {
    id: 'event',
    name: 'Einladung',
    description: 'Veranstaltung oder Webinar mit Datum, Ort und Anmeldung',
    subject: () => t('Einladung: {Vorname}, wir würden uns freuen'),
    bodyHtml: () =>
      `<h1 style="${H1}">${t('Herzliche Einladung')}</h1>` +
      greeting() +
      p(t('wir laden Sie herzlich zu unserer Veranstaltung ein.')) +
      `<div style="background:#fff4e6;padding:12px 16px;border-radius:8px;margin:0 0 12px">` +
      p(t('Datum: …')) +
      p(t('Ort: …')) +
      `</div>` +
      button(t('Jetzt anmelden')) +
      closing(),
  },
  {
    id: 'short',
    name: 'Kurzinfo',
    description: 'Persönliche Nachricht ohne Schnickschnack',
    subject: () => t('Kurze Info für {Vorname}'),
    bodyHtml: () => greeting() + p(t('eine kurze Info für Sie: …')) + closing(),
  },
];
