/**
 * The composer's side of the signatures: which signature the mail carries,
 * the menu to pick another one, and the vCard chip.
 *
 * The dialog manages the signature when it was opened without a given HTML:
 * then the mail starts with the sender's default for its kind. Picking one
 * replaces only the signature block, the user's text stays. A change of the
 * sender takes the signature along (the one picked by hand, else the new
 * sender's default). An enforced company signature cannot be switched off
 * and is put back into the mail when it is sent.
 */
import { useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { refreshPolicy } from '../../core/companyPolicy.ts';
import { t } from '../../core/i18n.ts';
import type { RichTextEditorHandle } from '../RichTextEditor.tsx';
import type { OutAttachment } from '../replyContext.ts';
import {
  companySignature,
  defaultSignatureId,
  replaceSignatureBlock,
  signatureEntries,
  signatureHtmlFor,
  signatureIdInHtml,
  type SignatureEntry,
} from './choice.ts';
import type { SignatureKind } from './library.ts';
import { loadDirectoryProfile, refreshDirectoryProfile, useSignatureChanges } from './store.ts';
import { signatureVcardFor } from './vcard.ts';

export interface ComposeSignatureOptions {
  editor: RefObject<RichTextEditorHandle | null>;
  /** The sender address; empty without a sender. */
  address: string;
  senderName: string;
  kind: SignatureKind;
  /** The HTML the dialog was opened with; with it the signature is not managed. */
  givenHtml: string | undefined;
  /** All sender addresses, for the company policy. */
  addresses: readonly string[];
}

export interface ComposeSignature {
  /** The block the start content carries, when the dialog manages the signature. */
  startBlock: string | undefined;
  currentId: string | undefined;
  entries: SignatureEntry[];
  enforced: boolean;
  pick(id: string | undefined): void;
  /** The vCard chip's attachment, unless dismissed. */
  vcard: OutAttachment | undefined;
  dismissVcard(): void;
  /** The HTML to send: with an enforced company signature, the sender's current company block. */
  htmlForSend(html: string): string;
  /** The vCard to send with this HTML: only while the HTML still holds a signature block. */
  vcardForSend(html: string): OutAttachment | undefined;
}

export function useComposeSignature(options: ComposeSignatureOptions): ComposeSignature {
  const { editor, address, senderName, kind, givenHtml } = options;
  const [start] = useState(() => {
    const managed = givenHtml === undefined;
    const id = managed ? defaultSignatureId(address, kind) : signatureIdInHtml(givenHtml) || undefined;
    return { managed, id, block: managed ? signatureHtmlFor(id, address, senderName) : undefined };
  });
  const [currentId, setCurrentId] = useState(start.id);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(() => new Set());
  const byHand = useRef(false);
  const changes = useSignatureChanges();
  const live = useRef({ address, senderName, currentId });
  live.current = { address, senderName, currentId };

  const enforced = companySignature(address)?.enforced === true;
  const entries = useMemo(() => signatureEntries(address), [address, changes]); // eslint-disable-line react-hooks/exhaustive-deps

  const apply = (id: string | undefined) => {
    const handle = editor.current;
    if (handle) handle.setHtml(replaceSignatureBlock(handle.getHtml(), signatureHtmlFor(id, live.current.address, live.current.senderName)));
    setCurrentId(id);
  };

  useEffect(() => {
    void refreshPolicy(options.addresses.filter((a) => a !== ''));
    void refreshDirectoryProfile();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // The signature follows a change of the sender.
  const lastAddress = useRef(address);
  useEffect(() => {
    if (address === lastAddress.current) return;
    lastAddress.current = address;
    const html = editor.current?.getHtml() ?? '';
    if (!start.managed && signatureIdInHtml(html) === undefined) return;
    const forced = companySignature(address)?.enforced === true;
    apply(byHand.current && !forced ? live.current.currentId : defaultSignatureId(address, kind));
  }, [address]); // eslint-disable-line react-hooks/exhaustive-deps

  // A company signature that became enforced, and new directory details, show at once.
  const directoryAt = useRef(loadDirectoryProfile()?.at);
  useEffect(() => {
    const html = editor.current?.getHtml() ?? '';
    if (enforced) {
      const wanted = defaultSignatureId(address, kind);
      if (wanted !== live.current.currentId || signatureIdInHtml(html) === undefined) {
        apply(wanted);
        return;
      }
    }
    const at = loadDirectoryProfile()?.at;
    if (at !== directoryAt.current) {
      directoryAt.current = at;
      if (signatureIdInHtml(html) !== undefined) apply(live.current.currentId);
    }
  }, [changes, enforced]); // eslint-disable-line react-hooks/exhaustive-deps

  const vcard = useMemo(
    () => (currentId && !dismissed.has(currentId) ? signatureVcardFor(currentId, address, senderName) : undefined),
    [currentId, dismissed, address, senderName, changes], // eslint-disable-line react-hooks/exhaustive-deps
  );

  return {
    startBlock: start.block,
    currentId,
    entries,
    enforced,
    pick(id) {
      if (enforced && id === undefined) return;
      byHand.current = true;
      // Writing the editor marks the mail as changed.
      apply(id);
    },
    vcard,
    dismissVcard() {
      if (currentId) setDismissed((set) => new Set([...set, currentId]));
    },
    htmlForSend(html) {
      if (!companySignature(address)?.enforced) return html;
      return replaceSignatureBlock(html, signatureHtmlFor(defaultSignatureId(address, kind), address, senderName));
    },
    vcardForSend(html) {
      return vcard && signatureIdInHtml(html) !== undefined ? vcard : undefined;
    },
  };
}

/** The signature button of the composer's tool row with its menu. */
export function SignatureMenu({ signature, onManage }: { signature: ComposeSignature; onManage?: () => void }) {
  const [open, setOpen] = useState(false);
  const { entries, currentId, enforced } = signature;
  const current = currentId === undefined ? t('Keine Signatur') : entries.find((entry) => entry.id === currentId)?.name ?? t('Signatur');
  const title = enforced
    ? t('Signatur: {name} (von Ihrer Firma vorgegeben)', { name: current })
    : t('Signatur: {name} – andere wählen', { name: current });
  const choose = (id: string | undefined) => {
    setOpen(false);
    signature.pick(id);
  };
  return (
    <span className="compose-signature">
      <button type="button" title={title} aria-label={title} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((value) => !value)}>
        ✍ {current}
      </button>
      {open && (
        <div className="compose-popover" role="menu" aria-label={t('Signatur wählen')}>
          {entries.map((entry) => (
            <button
              key={entry.id}
              type="button"
              role="menuitemradio"
              aria-checked={entry.id === currentId}
              onClick={() => choose(entry.id)}
            >
              {entry.locked ? '🔒 ' : ''}
              {entry.name}
            </button>
          ))}
          {!enforced && (
            <button type="button" role="menuitemradio" aria-checked={currentId === undefined} onClick={() => choose(undefined)}>
              {t('Keine Signatur')}
            </button>
          )}
          {onManage && (
            <>
              <hr />
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setOpen(false);
                  onManage();
                }}
              >
                {t('Signaturen verwalten …')}
              </button>
            </>
          )}
        </div>
      )}
    </span>
  );
}

/** The chip of the signature's vCard, with its remove button. */
export function VcardChip({ signature }: { signature: ComposeSignature }) {
  if (!signature.vcard) return null;
  return (
    <span className="compose-chip" title={t('Visitenkarte der Signatur – Einstellung je Signatur unter „Signaturen verwalten“')}>
      📇 {signature.vcard.name}
      <button type="button" aria-label={t('Visitenkarte nicht anhängen')} onClick={() => signature.dismissVcard()}>
        ×
      </button>
    </span>
  );
}
