/**
 * The types block of the booking settings ("Terminarten"): how the page
 * lists them (cards or a compact list), the page templates that add ready types as drafts, then one fold-out per type with
 * its name, standard duration, the fields of `TypeFields`, price and
 * payment, the documents the guest confirms and its own questions, drafts shown with their badge and the button that puts
 * them on the page once `validateBookingType` finds nothing, adding,
 * duplicating and removing types (the last one stays). Types, templates
 * and questions each have their menu, as context menu and "⋯" button.
 * Each edit is saved at once.
 */
import { useEffect, useRef, useState } from 'react';
import { t, uiLocale } from '../../core/i18n.ts';
import type { Services } from '../../services/contracts.ts';
import { ask } from '../../ui/dialogs.tsx';
import { appActions, contextMenuProps, copyText } from '../../ui/contextMenu.tsx';
import { Block, Note, SelectRow } from '../../ui/controls.tsx';
import { ItemMenuButton } from '../../ui/ItemMenuButton.tsx';
import { openExternal } from '../../ui/links.ts';
import { moveItem, resolveTypeLayout } from '../model/guestIcs.ts';
import { bookingPathUrl, liveTypeSlugs } from '../model/links.ts';
import { formatMoney, quotePrice } from '../model/prices.ts';
import { COMPACT_FROM, MAX_OPTIONS, QUESTION_KINDS, randomId, type BookingQuestion, type BookingSettings, type BookingType, type QuestionKind } from '../model/records.ts';
import { normalizeType } from '../model/settings.ts';
import { bookingPublicOrigin, loadBookingSettings, saveBookingSettings } from '../store.ts';
import { useBookingState } from '../useBookingState.ts';
import { bookingQuestionMenu, bookingTemplateMenu, bookingTypeMenu } from './menus.ts';
import { PAGE_TEMPLATES, templateDrafts, type PageTemplate } from './templates.ts';
import { TypeDocuments } from './TypeDocuments.tsx';
import { TypeFields } from './TypeFields.tsx';
import { TypePrice } from './TypePrice.tsx';
import { addQuestion, DURATION_CHOICES, validateBookingType, withStandardDuration } from './typeChecks.ts';

const KIND_LABELS: Record<QuestionKind, string> = {
  text: 'Text (eine Zeile)',
  textarea: 'Text (mehrzeilig)',
  phone: 'Telefonnummer',
  email: 'E-Mail-Adresse',
  number: 'Zahl',
  select: 'Auswahl (Liste)',
  checkbox: 'Ankreuzen',
};

/** The drag data of a question row: "<type id>:<index>"; a row of another type ignores it. */
const QUESTION_DRAG = 'application/x-quorvel-booking-question';

/** The ready questions, offered while the type has none of that label. */
const PRESETS: [string, QuestionKind, string][] = [
  ['Telefon', 'phone', '+ Vorlage Telefon'],
  ['Firma', 'text', '+ Vorlage Firma'],
];

function durationText(type: BookingType): string {
  const all = [type.minutes, ...type.durations].sort((a, b) => a - b);
  return all.length > 1 ? t('{from}–{to} Min.', { from: all[0]!, to: all.at(-1)! }) : t('{n} Min.', { n: type.minutes });
}

function typePrice(type: BookingType): string {
  const quote = quotePrice(type.price, type.minutes);
  return quote ? formatMoney(quote.grossCents, uiLocale) : t('kostenlos');
}

function saveType(next: BookingType): void {
  const settings = loadBookingSettings();
  saveBookingSettings({ ...settings, types: settings.types.map((type) => (type.id === next.id ? next : type)) });
}

function QuestionRow({ type, question, index, onRefused }: { type: BookingType; question: BookingQuestion; index: number; onRefused(text: string): void }) {
  const change = (fields: Partial<BookingQuestion>) => saveType({ ...type, questions: type.questions.map((q, i) => (i === index ? { ...q, ...fields } : q)) });
  const label = t('Frage {n}', { n: index + 1 });
  const remove = () => saveType({ ...type, questions: type.questions.filter((_, i) => i !== index) });
  const menu = () =>
    bookingQuestionMenu(question, index, type.questions.length, {
      up: () => saveType({ ...type, questions: [...moveItem(type.questions, index, index - 1)] }),
      down: () => saveType({ ...type, questions: [...moveItem(type.questions, index, index + 1)] }),
      required: () => change({ required: !question.required }),
      duplicate: () => {
        const next = addQuestion(type, { ...question, id: randomId(6), options: [...question.options] });
        if (typeof next === 'string') onRefused(next);
        else saveType({ ...next, questions: [...moveItem(next.questions, next.questions.length - 1, index + 1)] });
      },
      remove,
    });
  return (
    <div
      className="settings-row booking-question"
      {...contextMenuProps(menu)}
      draggable
      onDragStart={(e) => {
        e.dataTransfer.setData(QUESTION_DRAG, `${type.id}:${index}`);
        e.dataTransfer.effectAllowed = 'move';
      }}
      onDragOver={(e) => {
        if (e.dataTransfer.types.includes(QUESTION_DRAG)) e.preventDefault();
      }}
      onDrop={(e) => {
        const [typeId, at] = e.dataTransfer.getData(QUESTION_DRAG).split(':');
        const from = Number(at);
        if (typeId !== type.id || !Number.isInteger(from)) return;
        e.preventDefault();
        saveType({ ...type, questions: [...moveItem(type.questions, from, index)] });
      }}
    >
      <input type="text" aria-label={label} maxLength={200} value={question.label} onChange={(e) => change({ label: e.target.value })} />
      <select aria-label={t('Art von Frage {n}', { n: index + 1 })} value={question.kind} onChange={(e) => change({ kind: e.target.value as QuestionKind })}>
        {QUESTION_KINDS.map((kind) => (
          <option key={kind} value={kind}>
            {t(KIND_LABELS[kind])}
          </option>
        ))}
      </select>
      <label>
        <input type="checkbox" checked={question.required} onChange={(e) => change({ required: e.target.checked })} /> {t('Pflichtfeld')}
      </label>
      <button type="button" onClick={remove}>
        {t('Frage entfernen')}
      </button>
      <ItemMenuButton name={question.label || label} entries={menu} />
      {question.kind === 'select' && (
        <label className="settings-row settings-column">
          <span>{t('Auswahl, eine je Zeile (höchstens {n})', { n: MAX_OPTIONS })}</span>
          <textarea
            rows={3}
            aria-label={t('Auswahl von Frage {n}', { n: index + 1 })}
            defaultValue={question.options.join('\n')}
            onChange={(e) => change({ options: e.target.value.split('\n').slice(0, MAX_OPTIONS) })}
          />
        </label>
      )}
    </div>
  );
}

function TypeEditor({ type, only, link, focused, settings, services }: { type: BookingType; only: boolean; link: string; focused: boolean; settings: BookingSettings; services: Services }) {
  const [problems, setProblems] = useState<string[]>([]);
  const [message, setMessage] = useState('');
  const fold = useRef<HTMLDetailsElement>(null);
  // Drafts start open; afterwards the owner decides, so showing a draft does not fold it away.
  const [open, setOpen] = useState(!!type.draft);
  const name = type.name || t('Terminart');

  useEffect(() => {
    if (!focused) return;
    setOpen(true);
    fold.current?.scrollIntoView?.({ block: 'start', behavior: 'smooth' });
  }, [focused]);

  const show = () => {
    const found = validateBookingType(type);
    setProblems(found);
    if (found.length > 0) {
      setOpen(true);
      return;
    }
    const { draft: _, ...live } = type;
    saveType(live);
    setMessage(
      loadBookingSettings().enabled
        ? t('„{name}“ erscheint in wenigen Sekunden auf der Buchungsseite.', { name })
        : t('„{name}“ erscheint auf der Buchungsseite, sobald Sie sie einschalten.', { name }),
    );
  };

  const newQuestion = (label = '', kind: QuestionKind = 'text') => {
    const next = addQuestion(type, { id: randomId(6), label, kind, required: false, options: [] });
    if (typeof next === 'string') setMessage(next);
    else {
      setMessage('');
      saveType(next);
    }
  };

  const removeNow = () => {
    const settings = loadBookingSettings();
    const at = settings.types.findIndex((candidate) => candidate.id === type.id);
    if (at < 0 || settings.types.length < 2) return;
    saveBookingSettings({ ...settings, types: settings.types.filter((candidate) => candidate.id !== type.id) });
    appActions().notify?.(t('Terminart entfernt'), {
      undo: () => {
        const current = loadBookingSettings();
        if (current.types.some((candidate) => candidate.id === type.id)) return;
        const types = [...current.types];
        types.splice(Math.min(at, types.length), 0, type);
        saveBookingSettings({ ...current, types });
      },
    });
  };

  const remove = async () => {
    const sure = await ask({ message: t('„{name}“ entfernen? Bereits gebuchte Termine bleiben bestehen.', { name }), confirmLabel: t('Terminart entfernen'), danger: true });
    if (!sure) return;
    const settings = loadBookingSettings();
    saveBookingSettings({ ...settings, types: settings.types.filter((candidate) => candidate.id !== type.id) });
  };

  const duplicate = () => {
    const settings = loadBookingSettings();
    const at = settings.types.findIndex((candidate) => candidate.id === type.id);
    const copy: BookingType = { ...structuredClone(type), id: randomId(6), name: t('{name} (Kopie)', { name: type.name }), slug: '' };
    const types = [...settings.types];
    types.splice(at + 1, 0, copy);
    saveBookingSettings({ ...settings, types });
  };

  const persons = (type.personIds.length > 0 ? type.personIds : ['me'])
    .map((id) => (id === 'me' ? t('Sie selbst') : (settings.people.find((p) => p.id === id)?.name ?? '')))
    .filter(Boolean)
    .join(', ');
  const menu = () =>
    bookingTypeMenu(type, only, {
      show,
      hide: () => saveType({ ...type, draft: true }),
      ...(link ? { 'copy-link': () => void copyText(link, t('Direktlink kopiert')), 'open-link': () => void openExternal(link) } : {}),
      duplicate,
      remove: removeNow,
    });

  return (
    <details ref={fold} className="booking-type" open={open} onToggle={(e) => setOpen(e.currentTarget.open)} data-type={type.id}>
      <summary {...contextMenuProps(menu)}>
        {name}
        {type.draft && <span className="badge"> {t('Entwurf')}</span>}
        {type.category && ` · ${type.category}`} · {durationText(type)} · {typePrice(type)}
        {persons && ` · ${persons}`} <ItemMenuButton name={name} entries={menu} />
      </summary>
      {type.draft && (
        <>
          <Note>{t('Entwurf – noch nicht auf der Buchungsseite. Texte, Personen und Zeiten anpassen, dann zeigen.')}</Note>
          <button type="button" onClick={show}>
            {t('Auf der Buchungsseite zeigen')}
          </button>
        </>
      )}
      {problems.length > 0 && (
        <div role="alert" className="settings-hint">
          <strong>{t('„{name}“ ist noch nicht bereit', { name })}</strong>
          <ul>
            {problems.map((problem) => (
              <li key={problem}>{problem}</li>
            ))}
          </ul>
        </div>
      )}
      <label className="settings-row">
        <span>{t('Name')}</span>
        <input type="text" maxLength={80} value={type.name} onChange={(e) => saveType({ ...type, name: e.target.value })} />
      </label>
      <label className="settings-row">
        <span>{type.durations.length > 0 ? t('Standard-Dauer') : t('Dauer')}</span>
        <select value={type.minutes} onChange={(e) => saveType(withStandardDuration(type, Number(e.target.value)))}>
          {[...new Set([...DURATION_CHOICES, type.minutes])].sort((a, b) => a - b).map((n) => (
            <option key={n} value={n}>
              {t('{n} Min.', { n })}
            </option>
          ))}
        </select>
      </label>
      <TypeFields type={type} settings={settings} services={services} link={link} save={saveType} />
      <TypePrice type={type} settings={settings} save={saveType} />
      <TypeDocuments type={type} save={saveType} />
      <h4>{t('Eigene Fragen')}</h4>
      {type.questions.map((question, index) => (
        <QuestionRow key={question.id} type={type} question={question} index={index} onRefused={setMessage} />
      ))}
      <button type="button" onClick={() => newQuestion()}>
        {t('+ Frage hinzufügen')}
      </button>
      {PRESETS.filter(([label]) => !type.questions.some((q) => q.label.trim().toLowerCase() === t(label).toLowerCase())).map(([label, kind, button]) => (
        <button key={label} type="button" onClick={() => newQuestion(t(label), kind)}>
          {t(button)}
        </button>
      ))}
      {message && (
        <p className="settings-hint" role="status">
          {message}
        </p>
      )}
      <button type="button" disabled={only} title={only ? t('Mindestens eine Terminart bleibt bestehen') : undefined} onClick={() => void remove()}>
        {t('Terminart entfernen')}
      </button>
    </details>
  );
}

function Templates({ services, onApplied }: { services: Services; onApplied(firstId: string): void }) {
  const [message, setMessage] = useState('');
  const apply = async (template: PageTemplate) => {
    const provider = services.meetings[0]?.id ?? 'jitsi';
    const names = templateDrafts(template.id, [], provider).map((type) => `„${type.name}“`);
    const sure = await ask({
      title: t('Vorlage „{name}“ anlegen', { name: t(template.title) }),
      message: t('Als Entwürfe neben Ihren Terminarten angelegt werden: {types}.', { types: names.join(', ') }),
      confirmLabel: t('Vorlage anlegen'),
    });
    if (!sure) return;
    const current = loadBookingSettings();
    const drafts = templateDrafts(template.id, current.types, provider);
    saveBookingSettings({ ...current, types: [...current.types, ...drafts] });
    setMessage(t('Vorlage angelegt. Passen Sie Texte, Personen und Zeiten an und zeigen Sie dann jede Terminart auf der Buchungsseite.'));
    onApplied(drafts[0]!.id);
  };
  return (
    <div className="booking-templates" role="group" aria-label={t('Vorlagen')}>
      <h4>{t('Vorlagen')}</h4>
      <ul>
        {PAGE_TEMPLATES.map((template) => {
          const menu = () => bookingTemplateMenu({ apply: () => void apply(template) });
          return (
            <li key={template.id} {...contextMenuProps(menu)}>
              <strong>{t(template.title)}</strong> – {t(template.description)}{' '}
              <button type="button" aria-label={t('Vorlage „{name}“ anlegen …', { name: t(template.title) })} onClick={() => void apply(template)}>
                {t('Vorlage anlegen …')}
              </button>
            </li>
          );
        })}
      </ul>
      {message && (
        <p className="settings-hint" role="status">
          {message}
        </p>
      )}
    </div>
  );
}

export function BookingTypesBlock({ services }: { services: Services }) {
  const { settings } = useBookingState();
  const [focus, setFocus] = useState('');
  const add = () => {
    const current = loadBookingSettings();
    saveBookingSettings({ ...current, types: [...current.types, { ...normalizeType({ name: t('Neue Terminart') }), draft: true }] });
  };
  const slugs = liveTypeSlugs(settings.types.filter((type) => !type.draft));
  const shown = settings.types.filter((type) => !type.draft).length;
  const origin = bookingPublicOrigin();
  return (
    <Block title={t('Terminarten')}>
      <SelectRow
        label={t('Darstellung der Terminarten')}
        value={settings.typeLayout}
        options={[
          ['auto', t('Automatisch (ab {n} Terminarten kompakte Liste)', { n: COMPACT_FROM })],
          ['cards', t('Große Karten')],
          ['list', t('Kompakte Themenliste')],
        ]}
        onChange={(value) => saveBookingSettings({ ...loadBookingSettings(), typeLayout: value === 'cards' || value === 'list' ? value : 'auto' })}
      />
      <Note>
        {resolveTypeLayout(settings.typeLayout, shown) === 'list'
          ? t('Zurzeit: kompakte Liste ({n} Terminarten).', { n: shown })
          : t('Zurzeit: große Karten ({n} Terminart(en)).', { n: shown })}
      </Note>
      <Templates services={services} onApplied={setFocus} />
      {settings.types.map((type) => (
        <TypeEditor
          key={type.id}
          type={type}
          only={settings.types.length === 1}
          link={settings.id && !type.draft ? bookingPathUrl(origin, settings.id, { type: slugs.get(type.id) ?? type.id }) : ''}
          focused={focus === type.id}
          settings={settings}
          services={services}
        />
      ))}
      <button type="button" onClick={add}>
        {t('+ Terminart hinzufügen')}
      </button>
    </Block>
  );
}
