/**
 * The rules dialog's "Regel beschreiben (KI)": a description becomes a rule
 * proposal that the dialog puts into its form. One request at a time (a new
 * one aborts the last, closing the dialog aborts it too); nothing is stored
 * here. Without a ready AI, and with AI allowed, only a tip where to set one
 * up.
 */
import { useEffect, useRef, useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import type { MailFolder } from '../store/types.ts';
import { isAbort } from './complete.ts';
import { openAiSettings } from './providers.ts';
import { aiRuleFromText, type RuleProposal } from './ruleFromText.ts';
import { useAiState } from './useAi.ts';

export const TEXT_NO_VALID_RULE = 'Die KI hat keine gültige Regel geliefert. Bitte noch einmal versuchen oder anders formulieren.';
const TEXT_EMPTY_RULE =
  'Daraus ließ sich keine vollständige Regel ableiten (Bedingung und Aktion). Bitte genauer beschreiben, z. B. „Mails von @lieferant.de mit „Rechnung“ im Betreff in den Ordner Buchhaltung verschieben“.';

export interface RuleFromTextProps {
  /** The account's folders. */
  folders: readonly MailFolder[];
  categoryNames: readonly string[];
  onProposal(proposal: RuleProposal): void;
}

export function RuleFromText({ folders, categoryNames, onProposal }: RuleFromTextProps) {
  const state = useAiState();
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; ok: boolean } | null>(null);
  const running = useRef<AbortController | null>(null);
  useEffect(() => () => running.current?.abort(), []);

  if (state === 'blocked') return null;
  if (state === 'unset') {
    return (
      <p className="rule-note">
        {t('Tipp: Mit einer eingerichteten KI können Sie Regeln auch einfach beschreiben.')}{' '}
        <button type="button" className="link-button" onClick={openAiSettings}>
          {t('Einstellungen › KI-Assistent')}
        </button>
      </p>
    );
  }

  const propose = async () => {
    if (text.trim() === '') return;
    running.current?.abort();
    const controller = new AbortController();
    running.current = controller;
    setBusy(true);
    setMessage(null);
    try {
      const result = await aiRuleFromText(text, folders, categoryNames, controller.signal);
      if (controller.signal.aborted) return;
      if (result.ok) {
        onProposal(result.proposal);
        setMessage({ ok: true, text: t('Vorschlag übernommen – bitte unten prüfen und anpassen. Gespeichert wird erst mit „Regel anlegen“.') });
      } else setMessage({ ok: false, text: t(result.error === 'empty' ? TEXT_EMPTY_RULE : TEXT_NO_VALID_RULE) });
    } catch (error) {
      if (controller.signal.aborted || isAbort(error)) return;
      setMessage({ ok: false, text: errorMessage(error) });
    } finally {
      if (running.current === controller) {
        running.current = null;
        setBusy(false);
      }
    }
  };

  return (
    <div className="rule-ai">
      <label className="rule-field">
        <span>{t('Regel beschreiben (KI)')}</span>
        <textarea
          rows={2}
          maxLength={600}
          value={text}
          placeholder={t('Beschreiben Sie die Regel … z. B. „Rechnungen von Lieferanten in Ordner Buchhaltung und als gelesen markieren“')}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey) {
              event.preventDefault();
              void propose();
            }
          }}
        />
      </label>
      <button type="button" disabled={text.trim() === ''} onClick={() => void propose()}>
        {busy ? t('Vorschlag wird erstellt …') : t('Vorschlagen')}
      </button>
      {message && (
        <p className={message.ok ? 'rule-note' : 'form-error'} role={message.ok ? 'status' : 'alert'}>
          {message.text}
        </p>
      )}
    </div>
  );
}
