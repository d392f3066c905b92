/**
 * What the AI assistant adds to the reading pane, in one place so the pane
 * itself only mounts it: the buttons "Zusammenfassen" and "Antwortentwurf",
 * the summary panel (one per shown mail, also for automatic summaries), the
 * reply-draft panel and the reply suggestions under a received mail. It
 * also hands the reader's translation its AI way.
 */
import { useState } from 'react';
import { htmlToText } from '../core/htmlText.ts';
import { t, uiLocale } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import type { MailBody, MailMessage } from '../store/types.ts';
import type { SmimeState } from '../smime/SmimeStatus.tsx';
import type { AiTranslatePort } from '../mailtext/translate.ts';
import { protectionOf } from '../smime/protection.ts';
import { aiReady } from './providers.ts';
import { useAiState } from './useAi.ts';
import { AiSummaryPanel } from './summary/AiSummaryPanel.tsx';
import { AiReplyPanel } from './writing/AiReplyPanel.tsx';
import { ReplySuggestions } from './writing/ReplySuggestions.tsx';
import { suggestionsAllowed, translateText, type ReplyMail } from './writing/writing.ts';
import './ai.css';

/** The reader's translation through the chosen provider. */
export const aiTranslatePort: AiTranslatePort = { ready: aiReady, translate: translateText };

export interface ReaderAiProps {
  services: Services;
  message: MailMessage;
  /** The loaded body; undefined while loading. */
  body: MailBody | null | undefined;
  smime: SmimeState;
  /** The attachment names; undefined while the list loads. */
  attachmentNames: readonly string[] | undefined;
  myName: string;
  myAddresses: readonly string[];
  draftFolderIds: ReadonlySet<string>;
  onReplyWithText?: ((message: MailMessage, text: string) => void) | undefined;
  onNotice: (text: string) => void;
}

function formatWhen(iso: string): string {
  try {
    return new Intl.DateTimeFormat(uiLocale, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(iso));
  } catch {
    return iso;
  }
}

export function ReaderAi(props: ReaderAiProps) {
  const { services, message, body } = props;
  const ai = useAiState();
  const [manual, setManual] = useState(false);
  const [reply, setReply] = useState<{ hint: string } | null>(null);
  const text = body === undefined ? undefined : body === null ? '' : body.contentType === 'html' ? htmlToText(body.content) : body.content;
  const smimeKind = props.smime.phase === 'done' ? props.smime.result.kind : undefined;
  const smimeStatus = props.smime.phase === 'done' ? props.smime.result.status : undefined;
  const names = message.hasAttachments ? props.attachmentNames : [];
  const from = message.from.name ? `${message.from.name} <${message.from.address}>` : message.from.address;
  // Encrypted mail never goes to the AI: no draft, no suggestions for it.
  const encrypted = protectionOf({ subject: message.subject, text: text ?? '', attachmentNames: names ?? [], smimeKind, smimeStatus }, false) === 'encrypted';
  const canReply = ai === 'ready' && props.onReplyWithText !== undefined && !encrypted;
  const useReply = (draft: string) => {
    setReply(null);
    props.onReplyWithText?.(message, draft);
  };
  const replyMail: ReplyMail = { from, subject: message.subject, date: formatWhen(message.receivedAt), text: text ?? '' };
  const showSuggestions =
    canReply &&
    text !== undefined &&
    !props.draftFolderIds.has(message.folderId) &&
    suggestionsAllowed({ from, hasUnsubscribe: Boolean(body?.unsubscribe), text, me: props.myAddresses });
  if (ai === 'blocked') return null;
  return (
    <div className="reader-ai">
      <div className="reader-ai-actions">
        <button type="button" aria-pressed={manual} onClick={() => setManual(!manual)}>
          <span aria-hidden="true">✨ </span>
          {t('Zusammenfassen')}
        </button>
        {canReply && (
          <button type="button" title={t('Antwort mit KI entwerfen')} aria-pressed={reply !== null} onClick={() => setReply(reply ? null : { hint: '' })}>
            {t('Antwortentwurf')}
          </button>
        )}
      </div>
      <AiSummaryPanel
        key={message.id}
        services={services}
        message={message}
        text={text}
        smimeKind={smimeKind}
        smimeStatus={smimeStatus}
        smimeChecking={props.smime.phase === 'checking'}
        attachmentNames={names}
        manual={manual}
        myName={props.myName}
        draftFolderIds={props.draftFolderIds}
        {...(canReply ? { onDraftReply: (expected: string) => setReply({ hint: expected }) } : {})}
        onClose={() => setManual(false)}
        onNotice={props.onNotice}
      />
      {reply && canReply && text !== undefined && (
        <AiReplyPanel
          key={message.id + ':' + reply.hint}
          initialHint={reply.hint}
          mail={replyMail}
          myName={props.myName}
          {...(services.crm ? { crm: services.crm, senderAddress: message.from.address } : {})}
          onClose={() => setReply(null)}
          onUseReply={useReply}
        />
      )}
      {showSuggestions && <ReplySuggestions messageId={message.id} mail={{ from, subject: message.subject, text }} myName={props.myName} onUse={useReply} />}
    </div>
  );
}
