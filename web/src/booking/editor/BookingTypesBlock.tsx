/**
 * The types block of the booking settings ("Terminarten"): one fold-out
 * per type with its name, standard duration and own questions, drafts
 * shown with their badge and the button that puts them on the page once
 * `validateBookingType` finds nothing, adding and removing types (the last
 * one stays). Each edit is saved at once.
 */
import { useState } from 'react';
import { t } from '../../core/i18n.ts';
import { ask } from '../../ui/dialogs.tsx';
import { Block, Note } from '../../ui/controls.tsx';
import { QUESTION_KINDS, randomId, type BookingQuestion, type BookingType, type QuestionKind } from '../model/records.ts';
import { normalizeType } from '../model/settings.ts';
import { loadBookingSettings, saveBookingSettings } from '../store.ts';
import { useBookingState } from '../useBookingState.ts';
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

function saveType(next: BookingType): void {
  const settings = loadBookingSettings();
  saveBookingSettings({ ...settings, types: settings.types.map((type) => (type.id === next.id ? next : type)) });
}

function QuestionRow({ type, question, index }: { type: BookingType; question: BookingQuestion; index: number }) {
  const change = (fields: Partial<BookingQuestion>) => saveType({ ...type, questions: type.questions.map((q, i) => (i === index ? { ...q, ...fields } : q)) });
  const label = t('Frage {n}', { n: index + 1 });
  return (
    <div className="settings-row booking-question">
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
      <button type="button" onClick={() => saveType({ ...type, questions: type.questions.filter((_, i) => i !== index) })}>
        {t('Frage entfernen')}
      </button>
    </div>
  );
}

function TypeEditor({ type, only }: { type: BookingType; only: boolean }) {
  const [problems, setProblems] = useState<string[]>([]);
  const [message, setMessage] = useState('');
  const name = type.name || t('Terminart');

  const show = () => {
    const found = validateBookingType(type);
    setProblems(found);
    if (found.length > 0) return;
    const { draft: _, ...live } = type;
    saveType(live);
    setMessage(
      loadBookingSettings().enabled
        ? t('„{name}“ erscheint in wenigen Sekunden auf der Buchungsseite.', { name })
        : t('„{name}“ erscheint auf der Buchungsseite, sobald Sie sie einschalten.', { name }),
    );
  };

  const newQuestion = () => {
    const next = addQuestion(type, { id: randomId(6), label: '', kind: 'text', required: false, options: [] });
    if (typeof next === 'string') setMessage(next);
    else {
      setMessage('');
      saveType(next);
    }
  };

  const remove = async () => {
    const sure = await ask({ message: t('„{name}“ entfernen? Bereits gebuchte Termine bleiben bestehen.', { name }), confirmLabel: t('Terminart entfernen'), danger: true });
    if (!sure) return;
    const settings = loadBookingSettings();
    saveBookingSettings({ ...settings, types: settings.types.filter((candidate) => candidate.id !== type.id) });
  };

  return (
    <details className="booking-type" open={!!type.draft}>
      <summary>
        {name}
        {type.draft && <span className="badge"> {t('Entwurf')}</span>} · {t('{n} Min.', { n: type.minutes })}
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
      <h4>{t('Eigene Fragen')}</h4>
      {type.questions.map((question, index) => (
        <QuestionRow key={question.id} type={type} question={question} index={index} />
      ))}
      <button type="button" onClick={newQuestion}>
        {t('+ Frage hinzufügen')}
      </button>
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

export function BookingTypesBlock() {
  const { settings } = useBookingState();
  const add = () => {
    const current = loadBookingSettings();
    saveBookingSettings({ ...current, types: [...current.types, { ...normalizeType({ name: t('Neue Terminart') }), draft: true }] });
  };
  return (
    <Block title={t('Terminarten')}>
      {settings.types.map((type) => (
        <TypeEditor key={type.id} type={type} only={settings.types.length === 1} />
      ))}
      <button type="button" onClick={add}>
        {t('+ Terminart hinzufügen')}
      </button>
    </Block>
  );
}
