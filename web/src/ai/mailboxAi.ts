/**
 * The AI features that look at several mails at once: the digest of missed
 * important mails ("Was habe ich verpasst?") and the question to the
 * mailbox ("Frag dein Postfach"). Only mails chosen here go to the model:
 * the digest's unread important ones, or the few a question's keywords and
 * time words find locally. Mails are cut to a character budget, framed as
 * numbered blocks whose frame tags cannot be forged from inside, and the
 * answer's bracket references are read back into source chips.
 */
import { t, uiLanguage, uiLocale } from '../core/i18n.ts';
import { localMidnight, periodRange } from '../store/searchQuery.ts';
import type { MailMessage } from '../store/types.ts';
import { aiComplete } from './complete.ts';
import { neutralizeFrameTags, removeThinkBlocks, stripQuotedText } from './prompts.ts';

export const NO_ANSWER_MARKER = 'KEINE_ANTWORT';
export const QUESTION_MAX = 500;

export interface PromptMail {
  id: string;
  from: string;
  subject: string;
  date: string;
  text: string;
}

export interface DigestExtra {
  ref: string;
  kind: 'call' | 'task' | 'invoice';
  text: string;
}

export interface CitedLine {
  text: string;
  refs: number[];
  extras?: string[];
}

/** A stored mail as the prompts show it; text is the body as text, else the preview. */
export function promptMail(message: MailMessage, bodyText?: string): PromptMail {
  const name = (message.from?.name ?? '').trim();
  const address = (message.from?.address ?? '').trim();
  const at = new Date(message.receivedAt);
  return {
    id: message.id,
    from: name !== '' && address !== '' ? `${name} <${address}>` : address || name,
    subject: (message.subject ?? '').trim() || t('(kein Betreff)'),
    date: Number.isNaN(at.getTime())
      ? ''
      : at.toLocaleString(uiLocale, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }),
    text: bodyText !== undefined && bodyText.trim() !== '' ? bodyText : (message.preview ?? ''),
  };
}

/** At most budget/200 mails, their texts shared out shortest first, each cut to its share. */
export function trimMailsForPrompt(mails: readonly PromptMail[], budget = 24_000, perMail = 2000): PromptMail[] {
  const taken = mails.slice(0, Math.floor(budget / 200)).map((m) => ({
    ...m,
    subject: m.subject.slice(0, 200),
    from: m.from.slice(0, 120),
    text: stripQuotedText(m.text),
  }));
  let remaining = budget - 120 * taken.length - taken.reduce((sum, m) => sum + m.subject.length + m.from.length, 0);
  const order = taken.map((_m, i) => i).sort((a, b) => taken[a]!.text.length - taken[b]!.text.length);
  const share = new Array<number>(taken.length).fill(0);
  order.forEach((index, k) => {
    const waiting = order.length - k;
    const given = Math.max(0, Math.min(taken[index]!.text.length, perMail, Math.floor(remaining / waiting)));
    share[index] = given;
    remaining -= given;
  });
  return taken.map((m, i) => {
    const limit = share[i]!;
    if (m.text.length <= limit) return m;
    return { ...m, text: m.text.slice(0, Math.max(0, limit - 1)).trimEnd() + '…' };
  });
}

/** The mails as numbered "<email nr=…>" blocks; the mails' own frame tags become blanks. */
export function numberedMailBlocks(mails: readonly PromptMail[]): string {
  return mails
    .map((m, i) =>
      [
        `<email nr="${i + 1}">`,
        `Von: ${neutralizeFrameTags(m.from)}`,
        `Betreff: ${neutralizeFrameTags(m.subject)}`,
        `Datum: ${neutralizeFrameTags(m.date)}`,
        '',
        neutralizeFrameTags(m.text),
        '</email>',
      ].join('\n'),
    )
    .join('\n\n');
}

export function missedDigestPrompt(mails: readonly PromptMail[], language: string, extras: readonly DigestExtra[] = []): string {
  const withExtras = extras.length > 0;
  let text = mails.length > 0
    ? `Hier sind ${mails.length} ungelesene wichtige E-Mails, die ich verpasst habe${withExtras ? ', dazu weitere Punkte aus Telefonie, CRM und Buchhaltung' : ''}. `
    : 'Hier sind Punkte aus Telefonie, CRM und Buchhaltung, die ich verpasst habe. ';
  text += `Fasse zusammen, was ich wissen muss, in höchstens ${withExtras ? 7 : 6} kurzen Stichpunkten (je eine Zeile, beginnend mit „• “). Fasse Mails zum selben Thema in einem Punkt zusammen. Nenne zuerst, was eine Antwort, Entscheidung oder Frist von mir verlangt. `;
  text += withExtras
    ? 'Hänge an jeden Punkt die Kennung(en) der Quelle in eckigen Klammern an – bei E-Mails die Nummer, z. B. [2] oder [1][3], bei den weiteren Punkten deren Kennung, z. B. [A1] oder [R2]. Fasse verpasste Anrufe, fällige Aufgaben und überfällige Rechnungen in höchstens zwei Punkten zusammen. '
    : 'Hänge an jeden Punkt die Nummer(n) der zugehörigen E-Mail(s) in eckigen Klammern an, z. B. [2] oder [1][3]. ';
  text += `Erfinde nichts, was nicht in den Quellen steht. Schreibe in dieser Sprache: ${language}.`;
  if (mails.length > 0) text += '\n\n' + numberedMailBlocks(mails);
  if (withExtras) text += '\n\n<weitere>\n' + extras.map((e) => `[${e.ref}] ${neutralizeFrameTags(e.text).replace(/<\/?weitere>/gi, ' ')}`).join('\n') + '\n</weitere>';
  return text;
}

export function askMailboxPrompt(question: string, mails: readonly PromptMail[], language: string, today: string): string {
  return [
    `Beantworte meine Frage ausschließlich anhand der folgenden ${mails.length} E-Mails aus meinem Postfach (heute ist ${today}). Antworte kurz – ein bis drei Sätze oder höchstens 5 Stichpunkte (beginnend mit „• “). Belege jede Aussage mit der Nummer der E-Mail in eckigen Klammern, z. B. [1] oder [2][4]. Steht die Antwort in keiner der E-Mails, schreibe genau: ${NO_ANSWER_MARKER}. Erfinde nichts und nutze kein Wissen außerhalb der E-Mails. Schreibe in dieser Sprache: ${language}.`,
    '',
    '<frage>',
    question.trim().slice(0, QUESTION_MAX).replace(/<\/?frage>/gi, ' '),
    '</frage>',
    '',
    numberedMailBlocks(mails),
  ].join('\n');
}

/** Whether the answer is the no-answer marker, however decorated. */
export function isNoAnswer(answer: string): boolean {
  const core = removeThinkBlocks(answer)
    .replace(/^[\s*_`"„“]+/, '')
    .replace(/[\s*_`"„“.!]+$/, '');
  return core.toUpperCase() === NO_ANSWER_MARKER;
}

const GROUP = /\[\s*([A-Za-z]?\d+(?:\s*[,;]\s*[A-Za-z]?\d+)*)\s*\]/g;

/** The answer's lines with their bracket references taken out. */
export function parseCitations(answer: string, sourceCount: number, extraRefs: readonly string[] = []): CitedLine[] {
  const known = new Set(extraRefs.map((r) => r.toUpperCase()));
  const lines: CitedLine[] = [];
  for (const raw of removeThinkBlocks(answer).split(/\r?\n/)) {
    const refs: number[] = [];
    const extras: string[] = [];
    let text = raw.replace(GROUP, (group: string, inner: string) => {
      const items = inner.split(/\s*[,;]\s*/).map((item) => item.trim());
      if (items.some((item) => /^[A-Za-z]/.test(item) && !known.has(item.toUpperCase()))) return group;
      for (const item of items) {
        if (/^[A-Za-z]/.test(item)) {
          const ref = item.toUpperCase();
          if (!extras.includes(ref)) extras.push(ref);
        } else {
          const n = Number(item);
          if (n >= 1 && n <= sourceCount && !refs.includes(n)) refs.push(n);
        }
      }
      return '';
    });
    text = text
      .replace(/^\s*(?:[•*\-–]|\d+[.)])\s+/, '')
      .replace(/\*\*/g, '')
      .replace(/\s+([.,;:!?])/g, '$1')
      .replace(/ {2,}/g, ' ')
      .trim();
    if (text === '') continue;
    lines.push(extras.length > 0 ? { text, refs, extras } : { text, refs });
  }
  return lines;
}

const QUESTION_STOP_WORDS = new Set(
  (
    'der die das den dem des ein eine einer eines einem einen und oder aber auch noch schon nur nicht kein keine ich du er sie es wir ihr ' +
    'mir mich dir dich uns euch ihm ihn ihnen mein meine meinen meiner dein deine unser unsere ist sind war waren wird werden wurde wurden ' +
    'hat haben hatte hatten habe hast kann können konnte soll sollen muss müssen was wer wie wo wann warum wieso weshalb welche welcher ' +
    'welches wieviel wieviele viel viele mit von vom zu zum zur bei beim für über unter nach vor seit bis aus auf an am im in ins um gegen ' +
    'ohne durch da dass ob wenn als so dann denn doch mal etwas alle allen alles gibt gab geben sagen gesagt schreiben geschrieben mail ' +
    'mails email emails e-mail e-mails nachricht nachrichten postfach letzte letzten letzter letztes heute gestern morgen woche monat jahr ' +
    'diese dieser diesen dieses neue neuen kam kamen kommt kommen gekommen steht stand stehen geht ging los neu neues wissen weiß sagt ' +
    'sagte schrieb schreibt schickt geschickt gesendet bekommen erhalten the a an and or but not no is are was were be been has have had ' +
    'do does did can could should would will what who whom how where when why which about from with for to of in on at by into my me you ' +
    'your our we they them this that these those there any some all last week month year today yesterday message messages inbox came ' +
    'come said wrote sent got new'
  ).split(' '),
);

/** Up to 8 keywords of a question. */
export function questionKeywords(question: string): string[] {
  const out: string[] = [];
  for (const raw of question.toLowerCase().split(/[^\p{L}\p{N}@._-]+/u)) {
    const word = raw.replace(/^[.\-_]+|[.\-_]+$/g, '');
    if (word.length < 3 || QUESTION_STOP_WORDS.has(word) || /^\d{1,2}$/.test(word) || out.includes(word)) continue;
    out.push(word);
    if (out.length === 8) break;
  }
  return out;
}

const PERIOD_WORDS: readonly [RegExp, string][] = [
  [/\b(heute|today)\b/, 'heute'],
  [/\b(gestern|yesterday)\b/, 'gestern'],
  [/\b(letzte|letzten|vorige|vorigen|vergangene|vergangenen) woche\b|\blast week\b/, 'letzte-woche'],
  [/\b(diese|dieser|diesen) woche\b|\bthis week\b/, 'woche'],
  [/\b(letzten|letzter|vorigen|voriger|vergangenen) monat\b|\blast month\b/, 'letzter-monat'],
  [/\b(diesen|dieser|diesem) monat\b|\bthis month\b/, 'monat'],
];

/** The days a question's time words name. */
export function questionPeriod(question: string, now: Date = new Date()): { after?: string; before?: string } {
  const text = question.toLowerCase();
  if (/(^|[^\p{L}])vorgestern([^\p{L}]|$)/u.test(text)) return {};
  // \b knows no umlauts; the words above have none.
  const found = PERIOD_WORDS.map(([pattern, period]) => ({ at: text.search(pattern), period })).filter((m) => m.at >= 0).sort((a, b) => a.at - b.at)[0];
  if (!found) return {};
  const range = periodRange(found.period, now);
  if (!range) return {};
  return range.before !== undefined ? { after: range.after, before: range.before } : { after: range.after };
}

function stem(word: string): string {
  if (word.length <= 5 || word.includes('@')) return word;
  for (const ending of ['ungen', 'innen', 'en', 'er', 'es', 'em', 'e', 'n', 's']) if (word.endsWith(ending)) return word.slice(0, -ending.length);
  return word;
}

export function mentionsKeyword(message: MailMessage, keywords: readonly string[]): boolean {
  const text = `${message.subject ?? ''} ${message.from?.name ?? ''} ${message.from?.address ?? ''} ${message.preview ?? ''}`.toLowerCase();
  return keywords.some((k) => text.includes(stem(k)));
}

function newestFirst(a: MailMessage, b: MailMessage): number {
  return Date.parse(b.receivedAt) - Date.parse(a.receivedAt);
}

/** The mails a question is about: by keyword score within its time window, else the window's newest. */
export function findMailsForQuestion(
  messages: readonly MailMessage[],
  question: string,
  options: { max?: number; now?: Date; body?: (message: MailMessage) => string | undefined } = {},
): MailMessage[] {
  const max = options.max ?? 20;
  const keywords = questionKeywords(question).map(stem);
  const period = questionPeriod(question, options.now ?? new Date());
  const after = period.after !== undefined ? localMidnight(period.after) : -Infinity;
  const before = period.before !== undefined ? localMidnight(period.before) : Infinity;
  const inWindow = messages.filter((m) => {
    const at = Date.parse(m.receivedAt);
    return !Number.isNaN(at) && at >= after && at < before;
  });
  if (keywords.length === 0) return period.after === undefined ? [] : [...inWindow].sort(newestFirst).slice(0, max);
  const scored: { message: MailMessage; score: number }[] = [];
  for (const m of inWindow) {
    const subject = (m.subject ?? '').toLowerCase();
    const sender = `${m.from?.name ?? ''} ${m.from?.address ?? ''}`.toLowerCase();
    const rest = `${m.preview ?? ''}\n${options.body?.(m) ?? ''}`.toLowerCase();
    let sum = 0;
    let matched = 0;
    for (const k of keywords) {
      const points = (subject.includes(k) ? 3 : 0) + (sender.includes(k) ? 2 : 0) + (rest.includes(k) ? 1 : 0);
      if (points > 0) matched++;
      sum += points;
    }
    if (sum * matched > 0) scored.push({ message: m, score: sum * matched });
  }
  return scored.sort((a, b) => b.score - a.score || newestFirst(a.message, b.message)).slice(0, max).map((s) => s.message);
}

export async function missedDigest(
  mails: readonly PromptMail[],
  onPartial: ((text: string) => void) | undefined,
  signal: AbortSignal | undefined,
  extras: readonly DigestExtra[] = [],
): Promise<{ text: string; sources: PromptMail[] }> {
  const sources = trimMailsForPrompt(mails, 24_000, 1500);
  const text = await aiComplete(missedDigestPrompt(sources, uiLanguage, extras), onPartial, signal);
  return { text, sources };
}

export async function askMailbox(
  question: string,
  mails: readonly PromptMail[],
  onPartial: ((text: string) => void) | undefined,
  signal: AbortSignal | undefined,
): Promise<{ text: string; sources: PromptMail[] }> {
  const sources = trimMailsForPrompt(mails, 30_000, 2000);
  const today = new Date().toLocaleDateString(uiLocale, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
  const text = await aiComplete(askMailboxPrompt(question, sources, uiLanguage, today), onPartial, signal);
  return { text, sources };
}
