/**
 * The Notion tile of the cloud settings: the integration token with the three
 * steps to make one, then the choice of the page or database that takes the
 * mails. The token is checked against Notion before it is stored; the list
 * of targets is read fresh from Notion whenever the tile shows.
 */
import { useEffect, useState, type ReactNode } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { NOTION_INTEGRATIONS_PAGE, type NotionTarget } from './notionClient.ts';
import { NOTION_EVENT, connectNotion, disconnectNotion, notionConnected, notionTarget, notionTargets, setNotionTarget } from './notion.ts';

function useNotionChanges(): void {
  const [, setRound] = useState(0);
  useEffect(() => {
    const changed = () => setRound((n) => n + 1);
    window.addEventListener(NOTION_EVENT, changed);
    return () => window.removeEventListener(NOTION_EVENT, changed);
  }, []);
}

function ConnectForm({ onError }: { onError(text: string): void }) {
  const [token, setToken] = useState('');
  const [busy, setBusy] = useState(false);
  const connect = async () => {
    setBusy(true);
    onError('');
    try {
      const { targets } = await connectNotion(token);
      if (targets.length === 1) setNotionTarget(targets[0]!);
    } catch (err) {
      onError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <ol className="notion-steps">
        <li>
          {t('Eine interne Integration anlegen:')}{' '}
          <a href={NOTION_INTEGRATIONS_PAGE} target="_blank" rel="noopener noreferrer">
            {t('öffnen')}
          </a>
        </li>
        <li>{t('In Notion die Zielseite oder Datenbank öffnen › ••• › Verbindungen › die Integration hinzufügen.')}</li>
        <li>{t('Den „Internal Integration Secret“ hier einfügen.')}</li>
      </ol>
      <label className="cloud-field">
        {t('Integrations-Schlüssel')}
        <input type="password" autoComplete="off" placeholder="ntn_…" value={token} disabled={busy} onChange={(e) => setToken(e.target.value)} />
      </label>
      <button type="button" disabled={busy || token.trim() === ''} onClick={() => void connect()}>
        {busy ? t('Wird geprüft …') : t('Prüfen und verbinden')}
      </button>
    </>
  );
}

function TargetChoice({ onError }: { onError(text: string): void }) {
  const [targets, setTargets] = useState<NotionTarget[] | null>(null);
  const chosen = notionTarget();
  useEffect(() => {
    let live = true;
    notionTargets().then(
      (list) => live && setTargets(list),
      (err: unknown) => live && onError(errorMessage(err)),
    );
    return () => {
      live = false;
    };
  }, [onError]);
  const mark = (target: NotionTarget) => (target.kind === 'database' ? '▦ ' : '📄 ') + target.title;
  return (
    <>
      <p>{chosen ? t('Mails werden abgelegt in: {target}', { target: chosen.title }) : t('Bitte ein Ablageziel wählen.')}</p>
      {targets && targets.length === 0 && (
        <p>{t('Noch nichts freigegeben: In Notion die gewünschte Seite öffnen › ••• › Verbindungen › Ihre Integration hinzufügen.')}</p>
      )}
      {targets && targets.length > 0 && (
        <label className="cloud-field">
          {t('Ablegen in')}
          <select value={chosen?.id ?? ''} onChange={(e) => setNotionTarget(targets.find((target) => target.id === e.target.value) ?? null)}>
            <option value="">{t('– bitte wählen –')}</option>
            {targets.map((target) => (
              <option key={target.id} value={target.id}>
                {mark(target)}
              </option>
            ))}
          </select>
        </label>
      )}
      <button type="button" onClick={() => void disconnectNotion().catch((err: unknown) => onError(errorMessage(err)))}>
        {t('Trennen')}
      </button>
    </>
  );
}

export function NotionTile({ frame }: { frame(name: string, badge: string | undefined, body: ReactNode): ReactNode }) {
  useNotionChanges();
  const [error, setError] = useState('');
  const connected = notionConnected();
  return frame(
    'Notion',
    connected ? t('✓ Verbunden') : undefined,
    <>
      <p>{t('Mails mit einem Klick als Notion-Seite ablegen – in einer Seite oder Datenbank Ihrer Wahl.')}</p>
      {connected ? <TargetChoice onError={setError} /> : <ConnectForm onError={setError} />}
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
    </>,
  );
}
