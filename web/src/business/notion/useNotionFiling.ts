/**
 * Filing the shown mail in Notion from the main screen: present only while a
 * Notion token is stored (it follows the connection's change event), it
 * reads the mail's body from the local store, or the server when missing,
 * and reports the outcome as a notice.
 */
import { useEffect, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';
import { NOTION_EVENT, notionConnected, saveMailToNotion } from './notion.ts';

interface BodySource {
  loadBody(message: MailMessage): Promise<MailBody | undefined>;
}

export function useNotionFiling(engine: BodySource, notify: (text: string) => void): ((message: MailMessage) => void) | undefined {
  const [connected, setConnected] = useState(notionConnected);
  useEffect(() => {
    const changed = () => setConnected(notionConnected());
    window.addEventListener(NOTION_EVENT, changed);
    return () => window.removeEventListener(NOTION_EVENT, changed);
  }, []);
  if (!connected) return undefined;
  return (message) =>
    void (async () => {
      try {
        const body = await engine.loadBody(message).catch(() => undefined);
        await saveMailToNotion(message, body);
        notify(t('In Notion abgelegt'));
      } catch (err) {
        notify(t('Nicht in Notion abgelegt: {error}', { error: errorMessage(err) }));
      }
    })();
}
