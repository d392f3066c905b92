/**
 * The settings section "KI-Assistent": the provider choice, the key and
 * model box of the chosen provider, automatic summaries and what goes where.
 * Every change is stored at once (no save button): the provider choice, the
 * address, model and ready flag in local storage, keys only in the secrets
 * store. A table provider becomes ready only through a connection test that
 * found a model; Claude is ready by its key's form alone.
 */
import { useEffect, useId, useState, type KeyboardEvent } from 'react';
import { policyAllows, policyProviderAllowed, usePolicy } from '../../core/companyPolicy.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { Block, Note } from '../../ui/controls.tsx';
import { openExternal } from '../../ui/links.ts';
import { listAiModels } from '../complete.ts';
import { aiPolicyLock } from '../policy.tsx';
import {
  AI_PROVIDERS,
  AI_SETTINGS_EVENT,
  ANTHROPIC_KEY_PREFIX,
  CLAUDE_KEY_URL,
  CLAUDE_MODELS,
  CLAUDE_NAME,
  aiBaseUrl,
  aiModel,
  aiProviderKey,
  anthropicKey,
  claudeModel,
  currentAiProvider,
  isLocalRow,
  isTableProvider,
  providerName,
  providerStaysLocal,
  saveAiProviderKey,
  saveAnthropicKey,
  savedAiProvider,
  setAiBaseUrl,
  setAiModel,
  setAiProvider,
  setAiReadyFlag,
  setClaudeModel,
  type AiProviderId,
  type TableProviderId,
} from '../providers.ts';
import { AutoSummarySetting } from '../summary/AutoSummarySetting.tsx';
import { getPref } from '../../core/prefs.ts';

const GROUPS: [string, AiProviderId[]][] = [
  ['Aus der EU (DSGVO), mit eigenem Schlüssel', ['mistral', 'ionos']],
  ['Auf dem eigenen Rechner oder Server', ['ollama', 'lmstudio', 'custom']],
  ['Weitere Anbieter, mit eigenem Schlüssel', ['claude', 'openai', 'gemini', 'openrouter', 'groq']],
];

const WEB_ORIGIN = 'https://web.quorvel.app';
const SHELL_ORIGIN = 'quorvel://app';

function KeyLink({ url }: { url: string }) {
  return (
    <button type="button" className="link-button" onClick={() => void openExternal(url)}>
      {t('Schlüssel erstellen')}
    </button>
  );
}

export function ClaudeKeyBox() {
  const id = useId();
  const [stored, setStored] = useState(() => anthropicKey().startsWith(ANTHROPIC_KEY_PREFIX));
  const [typed, setTyped] = useState('');
  const [error, setError] = useState('');
  const [model, setModel] = useState(claudeModel);
  const save = async () => {
    const key = typed.trim();
    if (key === '') return;
    if (!key.startsWith(ANTHROPIC_KEY_PREFIX)) {
      setError(t('Das sieht nicht wie ein Anthropic-Schlüssel aus (er beginnt mit „{prefix}“).', { prefix: ANTHROPIC_KEY_PREFIX }));
      return;
    }
    setError('');
    await saveAnthropicKey(key);
    setTyped('');
    setStored(true);
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    void save();
  };
  return (
    <Block title={t('Schlüssel und Modell')}>
      {stored ? (
        <p className="settings-row">
          <span aria-hidden="true">✓ </span>
          {t('KI-Assistent ist eingerichtet.')}{' '}
          <button
            type="button"
            onClick={() => {
              void saveAnthropicKey('');
              setStored(false);
            }}
          >
            {t('Schlüssel entfernen')}
          </button>
        </p>
      ) : (
        <div className="settings-row">
          <label htmlFor={id + 'key'}>{t('API-Schlüssel')}</label>
          <input
            id={id + 'key'}
            type="password"
            autoComplete="off"
            placeholder={ANTHROPIC_KEY_PREFIX + '…'}
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
            onKeyDown={onKey}
          />
          <button type="button" disabled={typed.trim() === ''} onClick={() => void save()}>
            {t('Speichern')}
          </button>
          <KeyLink url={CLAUDE_KEY_URL} />
          {error && (
            <p className="settings-error" role="alert">
              {error}
            </p>
          )}
        </div>
      )}
      <div className="settings-row">
        <label htmlFor={id + 'model'}>{t('Modell')}</label>
        <select
          id={id + 'model'}
          value={model}
          onChange={(event) => {
            setClaudeModel(event.target.value);
            setModel(event.target.value);
          }}
        >
          {CLAUDE_MODELS.map((m) => (
            <option key={m.id} value={m.id}>
              {m.label} – {t(m.hint)}
            </option>
          ))}
        </select>
      </div>
    </Block>
  );
}

type TestStatus = { kind: 'idle' } | { kind: 'busy' } | { kind: 'ok'; text: string } | { kind: 'error'; text: string };

function validAddress(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}

export function ProviderConnectionBox({ id }: { id: TableProviderId }) {
  const fieldId = useId();
  const row = AI_PROVIDERS[id];
  const local = isLocalRow(id);
  const withKey = row.needsKey || id === 'custom';
  const [url, setUrl] = useState(() => (local ? aiBaseUrl(id) : ''));
  const [typed, setTyped] = useState('');
  const [stored, setStored] = useState(() => aiProviderKey(id) !== '');
  const [models, setModels] = useState<string[] | null>(null);
  const [model, setModel] = useState(() => aiModel(id));
  const [status, setStatus] = useState<TestStatus>({ kind: 'idle' });
  const busy = status.kind === 'busy';
  const disabled = busy || (row.needsKey && !stored && typed.trim() === '') || (id === 'custom' && url.trim() === '');

  const test = async () => {
    if (local && !validAddress(url.trim())) {
      setStatus({ kind: 'error', text: t('Bitte eine vollständige Adresse mit http:// oder https:// eingeben, z. B. http://localhost:8080/v1.') });
      return;
    }
    setStatus({ kind: 'busy' });
    try {
      if (typed.trim() !== '') {
        await saveAiProviderKey(id, typed);
        setTyped('');
        setStored(true);
      }
      if (local) setAiBaseUrl(id, url);
      const list = await listAiModels(id);
      setModels(list);
      const chosen = list.includes(model) ? model : (list[0] ?? '');
      if (chosen !== '') setAiModel(id, chosen);
      setModel(chosen);
      setAiReadyFlag(id, chosen !== '');
      setStatus({
        kind: 'ok',
        text: list.length > 0 ? t('✓ Verbunden – {n} Modelle verfügbar.', { n: list.length }) : t('Verbunden, aber es ist noch kein Modell installiert.'),
      });
    } catch (error) {
      setAiReadyFlag(id, false);
      setStatus({ kind: 'error', text: errorMessage(error) });
    }
  };

  const keyPlaceholder = stored
    ? t('Schlüssel gespeichert – neuen eingeben zum Ersetzen')
    : id === 'custom'
      ? t('API-Schlüssel (falls nötig)')
      : t('API-Schlüssel');
  const modelChoices = models ?? (model ? [model] : []);
  return (
    <Block title={t('Verbindung und Modell')}>
      {local && (
        <div className="settings-row">
          <label htmlFor={fieldId + 'url'}>{t('Adresse')}</label>
          <input
            id={fieldId + 'url'}
            type="url"
            value={url}
            placeholder={id === 'custom' ? 'http://mein-server:8000/v1' : row.baseUrl}
            onChange={(event) => setUrl(event.target.value)}
          />
        </div>
      )}
      {withKey && (
        <div className="settings-row">
          <label htmlFor={fieldId + 'key'}>{t('API-Schlüssel')}</label>
          <input
            id={fieldId + 'key'}
            type="password"
            autoComplete="off"
            placeholder={keyPlaceholder}
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
          />
          {'keyUrl' in row && row.keyUrl && <KeyLink url={row.keyUrl} />}
          {stored && (
            <button
              type="button"
              onClick={() => {
                void saveAiProviderKey(id, '');
                setAiReadyFlag(id, false);
                setStored(false);
              }}
            >
              {t('Schlüssel entfernen')}
            </button>
          )}
        </div>
      )}
      <div className="settings-row">
        <button type="button" disabled={disabled} onClick={() => void test()}>
          {busy ? t('Wird geprüft …') : t('Verbindung testen und Modelle laden')}
        </button>
        {status.kind === 'ok' && <span role="status">{status.text}</span>}
        {status.kind === 'error' && (
          <span className="settings-error" role="alert">
            {status.text}
          </span>
        )}
      </div>
      {modelChoices.length > 0 && (
        <div className="settings-row">
          <label htmlFor={fieldId + 'model'}>{t('Modell')}</label>
          <select
            id={fieldId + 'model'}
            value={model}
            onChange={(event) => {
              setAiModel(id, event.target.value);
              setModel(event.target.value);
            }}
          >
            {modelChoices.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        </div>
      )}
      {id === 'ollama' && (
        <Note>
          {t(
            'Ollama nimmt Anfragen des Programms erst an, wenn seine Umgebungsvariable OLLAMA_ORIGINS die Adressen {web} und {app} enthält und Ollama danach neu gestartet wurde.',
            { web: WEB_ORIGIN, app: SHELL_ORIGIN },
          )}
        </Note>
      )}
      {id === 'lmstudio' && <Note>{t('In LM Studio unter „Developer“ den Server starten und „Enable CORS“ einschalten.')}</Note>}
    </Block>
  );
}

export function AiSettingsSection() {
  const policy = usePolicy();
  const selectId = useId();
  const [chosen, setChosen] = useState<AiProviderId | null>(savedAiProvider);
  const [autoSummary, setAutoSummary] = useState(() => getPref('aiAutoSummary') === 'on');
  // The box stores address, model and key itself; the privacy lines follow them.
  const [, setTick] = useState(0);
  useEffect(() => {
    const update = () => setTick((n) => n + 1);
    window.addEventListener(AI_SETTINGS_EVENT, update);
    return () => window.removeEventListener(AI_SETTINGS_EVENT, update);
  }, []);
  if (!policyAllows(policy, 'ai')) {
    return (
      <Block title={t('KI-Assistent')}>
        <p>
          {aiPolicyLock()}{' '}
          {t('Die KI-Funktionen wurden von Ihrem Unternehmen für alle Beschäftigten abgeschaltet. Mehr dazu unter Einstellungen › Datenschutz.')}
        </p>
      </Block>
    );
  }
  const shown = chosen ?? currentAiProvider();
  const allowed = policyProviderAllowed(shown);
  const local = chosen !== null && providerStaysLocal(shown);
  const optionLabel = (id: AiProviderId) =>
    (id === 'claude' ? CLAUDE_NAME : providerName(id)) + (policyProviderAllowed(id) ? '' : ' – ' + t('Vom Unternehmen abgeschaltet'));
  return (
    <>
      <Block title={t('Anbieter')}>
        <Note>
          {t('Die KI-Hilfe ist optional. Sie wählen den Anbieter – abgerechnet wird direkt über Ihr Konto dort, ohne Abo bei uns. Lokale KI auf dem eigenen Rechner ist kostenlos.')}
        </Note>
        <div className="settings-row">
          <label htmlFor={selectId}>{t('Anbieter')}</label>
          <select
            id={selectId}
            value={chosen ?? ''}
            onChange={(event) => {
              const id = event.target.value as AiProviderId;
              setAiProvider(id);
              setChosen(id);
            }}
          >
            {chosen === null && (
              <option value="" disabled>
                {t('Kein Anbieter – KI aus (bitte wählen)')}
              </option>
            )}
            {GROUPS.map(([label, ids]) => (
              <optgroup key={label} label={t(label)}>
                {ids.map((id) => (
                  <option key={id} value={id} disabled={!policyProviderAllowed(id)}>
                    {optionLabel(id)}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
        </div>
        {chosen === null ? (
          <Note>{t('Empfehlung für den Datenschutz: ein Anbieter aus der EU (Mistral, IONOS) oder KI auf dem eigenen Rechner (Ollama, LM Studio).')}</Note>
        ) : !allowed ? (
          <Note>
            {aiPolicyLock()} {t('Ihr Unternehmen hat diesen Anbieter nicht freigegeben – bitte einen anderen wählen.')}
          </Note>
        ) : (
          isTableProvider(shown) && <Note>{AI_PROVIDERS[shown].hint()}</Note>
        )}
      </Block>
      {chosen !== null && (chosen === 'claude' ? <ClaudeKeyBox key="claude" /> : <ProviderConnectionBox key={chosen} id={chosen} />)}
      <AutoSummarySetting on={autoSummary} onChange={setAutoSummary} />
      <Block title={t('Datenschutz')}>
        <ul className="settings-list">
          <li>
            {autoSummary
              ? t('Automatisch gehen nur lange Mails zur Zusammenfassung an die KI (siehe „Zusammenfassung“) – sonst nur, wenn Sie auf „Zusammenfassen“, „Antwortentwurf“ oder „Umformulieren“ klicken.')
              : t('Nichts geschieht automatisch: Eine Mail geht nur an die KI, wenn Sie auf „Zusammenfassen“, „Antwortentwurf“ oder „Umformulieren“ klicken.')}
          </li>
          <li>
            {local
              ? t('Lokale KI: Die Mail bleibt in Ihrem Netz – sie geht nur an den angegebenen Rechner.')
              : t('Die Anfrage geht direkt von Ihrem Gerät an den gewählten Anbieter – nicht über unsere Server.')}
          </li>
          <li>{t('Der Schlüssel liegt verschlüsselt nur auf diesem Gerät.')}</li>
          {!local && <li>{t('Für personenbezogene Daten Dritter benötigen Sie ggf. einen Auftragsverarbeitungsvertrag mit dem Anbieter.')}</li>}
        </ul>
      </Block>
    </>
  );
}
