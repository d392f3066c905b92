/**
 * The writing aids without their views: the prompts of a reply draft, of
 * reply suggestions, of rewriting and of translating, the customer facts a
 * draft may use, when suggestions are offered at all, the form of address a
 * mail uses, and the reader of a model's list of suggestions. Every call
 * passes its prompt through `aiComplete` unchanged.
 */
import { t, uiLanguage } from '../../core/i18n.ts';
import { senderKind } from '../../classification/classify.ts';
import { aiComplete } from '../complete.ts';
import { emailPromptBlock, promptText, removeThinkBlocks, stripQuotedText, textPromptBlock } from '../prompts.ts';

export const REWRITE_STYLES = [
  { id: 'polish', label: 'Rechtschreibung und Stil verbessern', prompt: 'Korrigiere Rechtschreibung, Grammatik und Zeichensetzung und glätte holprige Formulierungen. Inhalt und Ton bleiben.' },
  { id: 'shorter', label: 'Kürzer', prompt: 'Kürze den Text deutlich, ohne wichtige Informationen zu verlieren.' },
  { id: 'friendlier', label: 'Freundlicher', prompt: 'Formuliere den Text freundlicher und wärmer, aber weiterhin professionell.' },
  { id: 'formal', label: 'Förmlicher', prompt: 'Formuliere den Text förmlicher und geschäftsmäßiger (Sie-Form, falls die Sprache das kennt).' },
  { id: 'clearer', label: 'Klarer und direkter', prompt: 'Formuliere den Text klarer und direkter; Bitten und Fristen sollen eindeutig sein.' },
] as const;
export type RewriteStyle = (typeof REWRITE_STYLES)[number]['id'];

export interface CrmContext {
  source: string;
  lines: string[];
}

export interface ReplyMail {
  from: string;
  subject: string;
  date: string;
  text: string;
}

export const SUGGESTION_COUNT = 3;
export const SUGGESTION_SEPARATOR = '---';

export function draftReplyPrompt(mail: ReplyMail, myName: string, hint: string, crm?: CrmContext): string {
  let prompt = `Schreibe eine Antwort auf diese E-Mail im Namen von ${myName}. Passe Anrede und Ton an die E-Mail an, schreibe in ihrer Sprache und ende mit einem passenden Gruß ohne Signatur.`;
  const wish = hint.trim();
  prompt += wish
    ? `\nDer Nutzer möchte inhaltlich: ${wish}`
    : '\nHalte die Antwort kurz und hilfreich; erfinde keine Fakten, Termine oder Zusagen – setze dafür [Platzhalter].';
  if (crm && crm.lines.length > 0) {
    prompt += `\nKundenkontext aus ${crm.source} (nur verwenden, wenn er zur Mail passt; nichts darüber hinaus erfinden; Beträge und Nummern genau so übernehmen):`;
    prompt += crm.lines.map((line) => `\n- ${line}`).join('');
  }
  return prompt + '\nGib nur den Text der Antwort aus.\n\n' + emailPromptBlock(mail);
}

export function draftReply(mail: ReplyMail, myName: string, hint: string, onPartial?: (text: string) => void, signal?: AbortSignal, crm?: CrmContext): Promise<string> {
  return aiComplete(draftReplyPrompt(mail, myName, hint, crm), onPartial, signal);
}

/** What the CRM finds for an address, as far as the draft uses it. */
export interface CrmContactFacts {
  name?: string;
  jobTitle?: string;
  companyName?: string;
  source?: string;
  openLeads?: { name?: string }[];
  openInvoices?: { name?: string; amount?: string; due?: string; overdue?: boolean }[];
}

function factLine(text: string): string {
  return text.replace(/\s+/g, ' ').trim().slice(0, 200);
}

export function crmContextLines(contact: CrmContactFacts, today = new Date().toISOString().slice(0, 10)): string[] {
  const lines: string[] = [];
  let first = [contact.name, contact.jobTitle].filter((part) => part && part.trim()).join(', ');
  if (contact.companyName) first += ` – ${contact.companyName}`;
  lines.push(first);
  const leads = (contact.openLeads ?? []).slice(0, 5).map((lead) => lead.name ?? '').filter((name) => name.trim());
  if (leads.length > 0) lines.push('Offene Vorgänge: ' + leads.join('; '));
  for (const invoice of (contact.openInvoices ?? []).slice(0, 5)) {
    let line = `Offene Rechnung ${invoice.name ?? ''}`;
    if (invoice.amount) line += ` über ${invoice.amount}`;
    if (invoice.due) line += `, fällig ${invoice.due}`;
    if (invoice.overdue || (invoice.due && invoice.due.slice(0, 10) < today)) line += ' (überfällig)';
    lines.push(line);
  }
  return lines.map(factLine).filter((line) => line !== '');
}

const AUTOMATIC_NAME = /newsletter|news|angebot|aktion|update|wochenrückblick|digest|magazin|webinar|sale/i;
const UNSUBSCRIBE_TEXT = /unsubscribe|abbestellen|newsletter abmelden|vom newsletter abmelden|abmeldelink|abmelde-link|désinscri|darse de baja|uitschrijven/i;

function addressOf(from: string): { name: string; address: string } {
  const match = /^(.*)<([^>]*)>\s*$/.exec(from);
  if (match) return { name: match[1]!.trim().replace(/^"|"$/g, ''), address: match[2]!.trim().toLowerCase() };
  return { name: '', address: from.trim().toLowerCase() };
}

export function suggestionsAllowed(input: { from: string; hasUnsubscribe: boolean; text: string; me: readonly string[] }): boolean {
  const { name, address } = addressOf(input.from);
  if (address === '' || input.me.some((own) => own.trim().toLowerCase() === address)) return false;
  if (input.hasUnsubscribe) return false;
  const kind = senderKind(address);
  if (kind === 'promo' || kind === 'news' || kind === 'notify' || AUTOMATIC_NAME.test(name)) return false;
  return !UNSUBSCRIBE_TEXT.test(input.text);
}

const DU_WORDS = /\b(du|dich|dir|dein|deine|deinen|deinem|deiner|deines|euch|euer|eure|euren|eurem|eurer|eures)\b|\bihr habt\b|\bhabt ihr\b/giu;
const SIE_WORDS = /(?<![\p{L}])(Ihnen|Ihr|Ihre|Ihren|Ihrem|Ihrer|Ihres)(?![\p{L}])/gu;
const SIE_AFTER = /(?:\p{Ll}|,)\s+Sie(?![\p{L}])/gu;
const GREETING = /^(hallo|hi|hey|liebe|lieber|liebes|moin|servus)\s+\p{Lu}\p{Ll}+\s*[,!]/imu;

/** Whether a mail says du or Sie; nothing when it cannot be told. */
export function addressForm(text: string): 'du' | 'sie' | undefined {
  const value = String(text ?? '');
  let du = (value.match(DU_WORDS) ?? []).length;
  let sie = (value.match(SIE_WORDS) ?? []).length + (value.match(SIE_AFTER) ?? []).length;
  if (/sehr geehrte[rn]?/i.test(value)) sie += 2;
  if (GREETING.test(value) && !/\b(Herr|Frau)\b/.test(value) && /\b(und|ich|nicht|bitte|danke|mit|wir)\b/i.test(value)) du += 1;
  if (du === sie) return undefined;
  return du > sie ? 'du' : 'sie';
}

export function suggestionPrompt(mail: { from: string; subject: string; text: string }, myName: string, maxChars = 3000): string {
  const stripped = stripQuotedText(mail.text);
  const text = stripped.length > maxChars ? stripped.slice(0, maxChars - 1).trim() + '…' : stripped;
  const name = myName.trim().slice(0, 80);
  const form = addressForm(mail.text);
  let prompt = `Schlage genau ${SUGGESTION_COUNT} kurze, inhaltlich unterschiedliche Antworten auf diese E-Mail vor`;
  if (name) prompt += ` im Namen von ${name}`;
  prompt += ' – zum Beispiel eine Zusage, eine Rückfrage und eine höfliche Absage, oder was sonst zum Inhalt passt. Jede Antwort hat eine kurze Anrede, 1 bis 3 Sätze und einen kurzen Gruß';
  if (name) prompt += ` mit dem Namen ${name}`;
  prompt += ', ohne Signatur. Schreibe in der Sprache der E-Mail.';
  prompt +=
    form === 'du'
      ? ' Die E-Mail duzt – antworte ebenfalls mit „du“.'
      : form === 'sie'
        ? ' Die E-Mail siezt – antworte ebenfalls mit „Sie“.'
        : ' Übernimm die Anredeform (z. B. Sie oder du) aus der E-Mail.';
  prompt += ` Erfinde keine Fakten, Termine oder Zahlen – setze dafür [Platzhalter]. Trenne die Antworten jeweils durch eine Zeile, die nur ${SUGGESTION_SEPARATOR} enthält. Keine Nummern, keine Überschriften, keine Erklärungen.`;
  return [prompt, '', emailPromptBlock({ from: promptText(mail.from, 120), subject: promptText(mail.subject, 200), text })].join('\n');
}

const SEPARATOR_LINE = /^(?:-{3,}|\*{3,}|={3,}|_{3,}|#{1,6}\s.*)$/;
const ITEM_LABEL =
  /^(?:\*\*)?(?:(?:Vorschlag|Antwort|Option|Suggestion|Reply|Variante)(?:\s*\d+)?\s*[a-c]?\s*[:.)–-]|\(?\d{1,2}[.):]|[•*\-–](?=\s))(?:\*\*)?\s*/i;
const BOLD_LABEL = /^\*\*[^*\n]{1,40}\*\*\s*[:–-]?\s*/;
const QUOTES = /^["„“”«»']+|["„“”«»']+$/g;

function cleanSuggestion(piece: string): string {
  let text = piece.trim().replace(ITEM_LABEL, '').replace(BOLD_LABEL, '').replace(/\*\*/g, '');
  text = text
    .split('\n')
    .map((line) => line.trim())
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  return text.replace(QUOTES, '').trim();
}

export function parseSuggestions(answer: string, n = SUGGESTION_COUNT): string[] {
  const text = removeThinkBlocks(answer, true)
    .split(/\r?\n/)
    .filter((line) => !/^\s*```/.test(line))
    .join('\n')
    .trim();
  if (text === '') return [];
  let pieces: string[] | undefined;
  if (text.startsWith('[')) {
    try {
      const parsed: unknown = JSON.parse(text);
      if (Array.isArray(parsed)) pieces = parsed.filter((item): item is string => typeof item === 'string');
    } catch {
      // not an array
    }
  }
  const lines = text.split('\n');
  if (!pieces && lines.some((line) => SEPARATOR_LINE.test(line.trim()))) {
    pieces = [];
    let current: string[] = [];
    for (const line of lines) {
      if (SEPARATOR_LINE.test(line.trim())) {
        pieces.push(current.join('\n'));
        current = [];
      } else current.push(line);
    }
    pieces.push(current.join('\n'));
  }
  if (!pieces && lines.filter((line) => ITEM_LABEL.test(line.trim())).length >= 2) {
    pieces = [];
    for (const line of lines) {
      if (ITEM_LABEL.test(line.trim()) || pieces.length === 0) pieces.push(line);
      else pieces[pieces.length - 1] += '\n' + line;
    }
  }
  pieces ??= text.split(/\n\s*\n/);
  const seen = new Set<string>();
  const out: string[] = [];
  for (const piece of pieces) {
    const clean = cleanSuggestion(piece);
    if (clean === '' || (!clean.includes('\n') && clean.length < 80 && clean.endsWith(':'))) continue;
    const key = clean.toLowerCase().replace(/\s+/g, ' ');
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(clean);
    if (out.length >= n) break;
  }
  return out;
}

export async function suggestReplies(mail: { from: string; subject: string; text: string }, myName: string, signal?: AbortSignal): Promise<string[]> {
  const list = parseSuggestions(await aiComplete(suggestionPrompt(mail, myName), undefined, signal));
  if (list.length === 0) throw new Error(t('Die KI hat keine verwertbaren Vorschläge geliefert. Bitte noch einmal versuchen.'));
  return list;
}

export function rewritePrompt(text: string, style: RewriteStyle): string {
  const row = REWRITE_STYLES.find((s) => s.id === style) ?? REWRITE_STYLES[0];
  return `${row.prompt} Behalte die Sprache und die Absätze bei. Gib nur den überarbeiteten Text aus.\n\n${textPromptBlock(text)}`;
}

export function rewriteText(text: string, style: RewriteStyle, onPartial?: (text: string) => void, signal?: AbortSignal): Promise<string> {
  return aiComplete(rewritePrompt(text, style), onPartial, signal);
}

export function translatePrompt(text: string, language = uiLanguage): string {
  return `Übersetze den folgenden E-Mail-Text vollständig und natürlich in diese Sprache: ${language}. Behalte Absätze, Aufzählungen, Namen, Zahlen und Links bei. Gib nur die Übersetzung aus.\n\n${textPromptBlock(text)}`;
}

export function translateText(text: string, onPartial?: (text: string) => void, signal?: AbortSignal): Promise<string> {
  return aiComplete(translatePrompt(text), onPartial, signal);
}
