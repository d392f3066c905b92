/**
 * The campaign editor in three steps: the list, the content with its
 * preview, and the checks with test send and send. The editor keeps its
 * own copy of name, subject, body and list while it is open (the row it
 * came from is a live query and would otherwise overwrite typing) and
 * writes it back on "Speichern", on "Weiter" and before any send. A run
 * records each address as its mail is handed to the engine, so a reload
 * during a run and "Fortsetzen" afterwards write to nobody twice.
 */
import { useMemo, useRef, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { finalizeMailHtml } from '../../compose/mailHtml.ts';
import { RichTextEditor, type RichTextEditorHandle } from '../../compose/RichTextEditor.tsx';
import { ask } from '../../ui/dialogs.tsx';
import { Modal } from '../../ui/Modal.tsx';
import type { Services } from '../../services/contracts.ts';
import {
  campaignChecks, eligibleAddresses, MARKETING_PLACEHOLDERS, marketingSendLimits, sendDurationMinutes, unsubscribeFooter,
  fillPlaceholders, type Campaign, type MarketingList, type MarketingRecipient,
} from './campaignModel.ts';
import { loadSuppressions, markSentTo, saveCampaign, sentInLastDay } from './marketingStore.ts';
import { campaignMail, sendCampaign, validRecipients } from './sendCampaign.ts';
import type { MarketingNotify } from './campaignModel.ts';

export interface CampaignEditorProps {
  services: Pick<Services, 'db' | 'engine' | 'account'>;
  account: { id: string; address: string };
  campaign: Campaign;
  lists: MarketingList[];
  suppressed: ReadonlySet<string>;
  imprint: string;
  onNotice: MarketingNotify;
  onOpenLists(): void;
  onClose(): void;
}

const EXAMPLE: MarketingRecipient = { email: 'max.mustermann@example.com', firstName: 'Max', lastName: 'Mustermann', company: 'Musterfirma GmbH' };
const TEXT_SEND_FAILED = 'Versand fehlgeschlagen.';

function basisChip(list: MarketingList): string {
  if (!list.consent) return t('Rechtsgrundlage fehlt');
  return list.consent.basis === 'customer' ? t('Bestandskunden') : t('Einwilligung');
}

export function CampaignEditor({ services, account, campaign, lists, suppressed, imprint, onNotice, onOpenLists, onClose }: CampaignEditorProps) {
  const { db, engine } = services;
  const [step, setStep] = useState<1 | 2 | 3>(campaign.status === 'paused' ? 3 : campaign.listId ? 2 : 1);
  const [name, setName] = useState(campaign.name);
  const [subject, setSubject] = useState(campaign.subject);
  const [bodyHtml, setBodyHtml] = useState(campaign.bodyHtml);
  const [listId, setListId] = useState(campaign.listId);
  const [width, setWidth] = useState<'desktop' | 'phone'>('desktop');
  const [previewIndex, setPreviewIndex] = useState(0);
  const [testing, setTesting] = useState(false);
  const [progress, setProgress] = useState<{ sent: number; total: number } | null>(null);
  const stopRef = useRef(false);
  const editor = useRef<RichTextEditorHandle>(null);
  const subjectRef = useRef<HTMLInputElement>(null);
  const lastFocus = useRef<'subject' | 'body'>('body');
  const list = lists.find((l) => l.id === listId);
  const sending = progress !== null;
  const kind = services.account.kind;
  const limits = marketingSendLimits(kind);

  const previewPeople = useMemo(() => (list ? validRecipients(list).slice(0, 25) : []), [list]);
  const person = previewPeople[previewIndex] ?? previewPeople[0] ?? EXAMPLE;
  const footer = unsubscribeFooter(account.address, list?.name ?? t('Testversand'), imprint, list?.consent?.basis);
  const previewHtml = fillPlaceholders(bodyHtml, person, true) + footer;
  const sentTo = campaign.sentTo ?? [];
  const eligible = list ? eligibleAddresses(list, suppressed) : [];
  const left = eligible.filter((address) => !sentTo.includes(address)).length;
  const checks = campaignChecks({ subject, bodyHtml, ...(campaign.testedAt ? { testedAt: campaign.testedAt } : {}) }, list, suppressed, kind, imprint);
  const blocked = checks.some((check) => check.level === 'error') || left === 0;

  const stored = (): Campaign => ({ ...campaign, name, subject, bodyHtml, listId });
  const save = async (notice = false) => {
    const fresh = ((await db.campaigns.get(campaign.id)) as unknown as Campaign | undefined) ?? campaign;
    await saveCampaign(db, { ...fresh, name, subject, bodyHtml, listId });
    if (notice) onNotice(t('Kampagne gespeichert'));
  };

  const insertPlaceholder = (placeholder: string) => {
    const input = subjectRef.current;
    if (lastFocus.current === 'subject' && input) {
      const start = input.selectionStart ?? subject.length;
      const end = input.selectionEnd ?? start;
      setSubject(subject.slice(0, start) + placeholder + subject.slice(end));
      return;
    }
    editor.current?.focus();
    editor.current?.insertText(placeholder);
  };

  const testSend = async () => {
    setTesting(true);
    try {
      const mail = campaignMail(finalizeMailHtml(bodyHtml), subject, { ...person, email: account.address }, footer);
      mail.to = [{ name: account.address, address: account.address }];
      mail.subject = '[' + t('Test') + '] ' + fillPlaceholders(subject, person);
      await engine.send(account.id, mail, { undoSeconds: 0 });
      const fresh = ((await db.campaigns.get(campaign.id)) as unknown as Campaign | undefined) ?? campaign;
      await saveCampaign(db, { ...fresh, name, subject, bodyHtml, listId, testedAt: new Date().toISOString() });
      onNotice(t('Testversand an {address} ausgelöst', { address: account.address }));
    } catch (err) {
      onNotice(errorMessage(err) || t(TEXT_SEND_FAILED));
    } finally {
      setTesting(false);
    }
  };

  const send = async () => {
    if (!list) return;
    const confirmed = await ask({
      message: t('Kampagne „{name}“ jetzt an {n} Empfänger senden?', { name: name || subject, n: left }),
      confirmLabel: t('Jetzt senden'),
    });
    if (!confirmed) return;
    const fresh = ((await db.campaigns.get(campaign.id)) as unknown as Campaign | undefined) ?? campaign;
    await saveCampaign(db, { ...fresh, name, subject, bodyHtml, listId, status: 'paused' });
    stopRef.current = false;
    setProgress({ sent: fresh.sentTo?.length ?? 0, total: eligible.length });
    // The suppressions as they stand now: an address added while the campaign was paused is skipped.
    const current = new Set((await loadSuppressions(db)).map((row) => row.email));
    const finish = async (patch: Partial<Campaign>) => {
      const row = ((await db.campaigns.get(campaign.id)) as unknown as Campaign | undefined) ?? stored();
      await saveCampaign(db, { ...row, ...patch });
    };
    try {
      const budget = Math.max(0, limits.perRun - (await sentInLastDay(db)));
      const result = await sendCampaign({
        engine,
        accountId: account.id,
        senderAddress: account.address,
        campaign: { subject, bodyHtml },
        list,
        suppressed: current,
        throttleMs: limits.spacingMs,
        imprint,
        alreadySent: fresh.sentTo ?? [],
        maxToSend: budget,
        shouldStop: () => stopRef.current,
        claim: (address) => markSentTo(db, campaign.id, address, true),
        release: (address) => markSentTo(db, campaign.id, address, false),
        onProgress: (sent, total) => setProgress({ sent, total }),
      });
      const stats = { recipients: result.recipients, sent: result.sent, suppressed: result.suppressed };
      if (result.stopped) {
        await finish({ stats, status: 'paused' });
        onNotice(t('Versand angehalten: {sent} von {recipients} gesendet – „Fortsetzen“ schickt den Rest.', { sent: result.sent, recipients: result.recipients }));
        setProgress(null);
      } else {
        await finish({ stats, status: 'sent', sentAt: new Date().toISOString() });
        onNotice(t('Kampagne gesendet: {sent} von {recipients} (Abmeldungen übersprungen: {suppressed})', stats));
        setProgress(null);
        onClose();
      }
    } catch (err) {
      await finish({ status: 'paused' }).catch(() => undefined);
      onNotice(errorMessage(err) || t(TEXT_SEND_FAILED));
      setProgress(null);
    }
  };

  const steps: [1 | 2 | 3, string][] = [
    [1, t('Empfänger')],
    [2, t('Inhalt')],
    [3, t('Prüfen & senden')],
  ];
  const close = () => {
    if (!sending) onClose();
  };
  const mark = { ok: '✓', warn: '!', error: '✕' };

  return (
    <Modal title={name || t('Kampagne')} onClose={close} wide className="campaign-editor">
      <input
        className="campaign-name"
        value={name}
        disabled={sending}
        placeholder={t('Name der Kampagne (nur für Sie)')}
        aria-label={t('Name der Kampagne (nur für Sie)')}
        onChange={(event) => setName(event.target.value)}
      />
      <ol className="campaign-steps">
        {steps.map(([n, label]) => (
          <li key={n}>
            <button type="button" disabled={sending || (n > 1 && !list)} aria-current={step === n ? 'step' : undefined} onClick={() => setStep(n)}>
              {n}. {label}
            </button>
          </li>
        ))}
      </ol>

      {step === 1 && (
        <div className="campaign-step">
          <h3>{t('An wen geht die Mail?')}</h3>
          {lists.length === 0 ? (
            <p>
              {t('Noch kein Verteiler vorhanden.')}{' '}
              <button type="button" className="link-button" onClick={onOpenLists}>
                {t('Verteiler anlegen')}
              </button>
            </p>
          ) : (
            <div role="radiogroup" className="campaign-lists">
              {lists.map((l) => (
                <label key={l.id}>
                  <input type="radio" name="campaign-list" checked={l.id === listId} onChange={() => setListId(l.id)} />
                  <strong>{l.name}</strong> <span>{t('{n} Empfänger', { n: eligibleAddresses(l, suppressed).length })}</span>{' '}
                  <span className={'chip' + (l.consent ? '' : ' chip-warn')}>{basisChip(l)}</span>
                </label>
              ))}
            </div>
          )}
          <div className="dialog-buttons">
            <button type="button" onClick={close}>{t('Schließen')}</button>
            <button type="button" onClick={() => void save(true)}>{t('Speichern')}</button>
            <button type="button" className="primary" disabled={!list} onClick={() => setStep(2)}>{t('Weiter: Inhalt')}</button>
          </div>
        </div>
      )}

      {step === 2 && (
        <div className="campaign-step">
          <label className="campaign-subject">
            <span>{t('Betreff')}</span>
            <input
              ref={subjectRef}
              value={subject}
              placeholder={t('Kurz und neugierig machend – z. B. „{Vorname}, das ist neu“')}
              onFocus={() => (lastFocus.current = 'subject')}
              onChange={(event) => setSubject(event.target.value)}
            />
            <span className={'campaign-count' + (subject.length > 50 ? ' long' : '')}>{t('{n} Zeichen', { n: subject.length })}</span>
          </label>
          <div className="campaign-placeholders">
            <span>{t('Persönlich ansprechen:')}</span>
            {MARKETING_PLACEHOLDERS.map((placeholder) => (
              <button key={placeholder} type="button" onMouseDown={(event) => event.preventDefault()} onClick={() => insertPlaceholder(placeholder)}>
                {placeholder}
              </button>
            ))}
          </div>
          <div onFocus={() => (lastFocus.current = 'body')}>
            <RichTextEditor initialHtml={bodyHtml} onChange={setBodyHtml} ariaLabel={t('Inhalt der Kampagne')} handle={editor} formatTools="menu" />
          </div>
          <div className="campaign-preview">
            <div className="campaign-preview-bar">
              <button type="button" aria-pressed={width === 'desktop'} onClick={() => setWidth('desktop')}>{'🖥 ' + t('Computer')}</button>
              <button type="button" aria-pressed={width === 'phone'} onClick={() => setWidth('phone')}>{'📱 ' + t('Handy')}</button>
              <label>
                <select value={previewIndex} onChange={(event) => setPreviewIndex(Number(event.target.value))} aria-label={t('Vorschau für {name}', { name: '' }).trim()}>
                  {(previewPeople.length > 0 ? previewPeople : [EXAMPLE]).map((p, index) => (
                    <option key={p.email} value={index}>
                      {t('Vorschau für {name}', { name: fillPlaceholders('{Name}', p) })}
                    </option>
                  ))}
                </select>
              </label>
            </div>
            <div className="campaign-inbox-line">
              <strong>{account.address}</strong> · <span>{fillPlaceholders(subject, person)}</span>
            </div>
            <iframe
              title={t('Vorschau')}
              sandbox=""
              className={'campaign-preview-frame ' + width}
              srcDoc={'<!doctype html><meta charset="utf-8"><body style="font-family:system-ui,sans-serif">' + previewHtml + '</body>'}
            />
          </div>
          <div className="dialog-buttons">
            <button type="button" onClick={() => setStep(1)}>{t('Zurück')}</button>
            <button type="button" onClick={() => void save(true)}>{t('Speichern')}</button>
            <button type="button" className="primary" onClick={() => void save().then(() => setStep(3))}>{t('Weiter: Prüfen')}</button>
          </div>
        </div>
      )}

      {step === 3 && (
        <div className="campaign-step">
          <h3>{t('Alles bereit?')}</h3>
          <ul className="campaign-checks">
            {checks.map((check) => (
              <li key={check.text} className={'campaign-check ' + check.level}>
                <span aria-hidden="true">{mark[check.level]}</span> {check.text}
              </li>
            ))}
          </ul>
          <dl className="campaign-summary">
            <dt>{t('Absender')}</dt>
            <dd>{account.address}</dd>
            <dt>{t('Verteiler')}</dt>
            <dd>{list ? t('{name} – {n} Empfänger', { name: list.name, n: eligible.length }) : '–'}</dd>
            <dt>{t('Betreff')}</dt>
            <dd>{subject}</dd>
            <dt>{t('Versand')}</dt>
            <dd>
              {t('gedrosselt über {label}, Dauer ca. {min} Min. – Quorvel.app bitte so lange geöffnet lassen', {
                label: limits.label,
                min: sendDurationMinutes(left, limits.spacingMs),
              })}
            </dd>
            {campaign.status === 'paused' && (
              <>
                <dt>{t('Bisher')}</dt>
                <dd>{t('{sent} gesendet, {left} offen', { sent: sentTo.length, left })}</dd>
              </>
            )}
          </dl>
          {progress && (
            <div className="campaign-progress" role="status">
              <span>{t('Sendet … {sent}/{total}', progress)}</span>
              <progress max={progress.total} value={progress.sent} />
              <button type="button" onClick={() => (stopRef.current = true)}>{t('Anhalten')}</button>
            </div>
          )}
          <div className="dialog-buttons">
            <button type="button" disabled={sending} onClick={() => setStep(2)}>{t('Zurück')}</button>
            <button type="button" disabled={sending || testing || subject.trim() === ''} onClick={() => void testSend()}>
              {testing ? t('Wird gesendet …') : t('Testversand an mich')}
            </button>
            <button type="button" className="primary" disabled={sending || blocked} onClick={() => void send()}>
              {campaign.status === 'paused' ? t('Fortsetzen ({n} offen)', { n: left }) : t('Jetzt an {n} Empfänger senden', { n: left })}
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}
