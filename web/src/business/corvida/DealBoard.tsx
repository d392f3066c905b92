/**
 * The deals tab of the corvida pane („Offene Verkaufschancen“): stages and
 * open deals load together and stand as a board, one column per stage and
 * „Ohne Stufe“ for the rest. A tile moves its deal one stage on, to won, or
 * to lost after asking for a short reason (cancelling changes nothing); its
 * buttons rest while the deal changes. Each move carries the version the
 * board read, so a board that is out of date reloads instead of moving a
 * deal back.
 */
import { useState } from 'react';
import { appActions } from '../../core/appActions.ts';
import { t, uiLocale } from '../../core/i18n.ts';
import { askText } from '../../ui/dialogs.tsx';
import { contextMenuProps } from '../../ui/contextMenu.tsx';
import type { CorvidaDeal, DealTarget } from '../model/connectors/corvida.ts';
import { crmRecordMenu } from '../model/helpers.ts';
import type { ListTabProps } from './CorvidaLists.tsx';
import { corvidaDate, corvidaMoney, dealBoard, dealSum, isLate, movedText, nextStage, TEXT_NO_STAGE } from './corvidaModel.ts';
import { commonHandlers, failedText, LoadedBody, TabHead, useTabLoad } from './listState.tsx';

interface Board {
  stages: string[];
  deals: CorvidaDeal[];
}

export function DealBoard({ corvida, shown, onOpen, onNotice }: ListTabProps) {
  const load = useTabLoad<Board>(shown, async () => {
    const [stages, deals] = await Promise.all([corvida.dealStages(), corvida.openDeals()]);
    return { stages, deals };
  });
  const [changing, setChanging] = useState<ReadonlySet<string>>(new Set());
  const mark = (id: string, on: boolean) =>
    setChanging((current) => {
      const next = new Set(current);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const move = async (deal: CorvidaDeal, target: DealTarget | undefined, stages: readonly string[]) => {
    let reason: string | undefined;
    if (target === 'lost') {
      const answer = await askText({ title: t('Als verloren markieren'), message: t('Warum verloren? (kurz)'), confirmLabel: t('Als verloren markieren') });
      if (answer === null) return;
      reason = answer.trim() || undefined;
    }
    const to = target ?? nextStage(stages, deal);
    mark(deal.id, true);
    try {
      await corvida.advanceDeal(deal.id, to, reason, deal.version);
      onNotice(t(movedText(target), { title: deal.title }));
      load.reload();
    } catch (err) {
      onNotice(failedText(err));
      // The deal changed in corvida meanwhile: show what it holds now.
      if ((err as { status?: number }).status === 412) load.reload();
    } finally {
      mark(deal.id, false);
    }
  };

  const now = Date.now();
  const head = load.loaded.state === 'ready' ? t('{n} offen · {sum}', { n: load.loaded.data.deals.length, sum: dealSum(load.loaded.data.deals, uiLocale) }) : '';
  return (
    <section className="corvida-list" aria-label={t('Offene Verkaufschancen')}>
      <TabHead title={t('Offene Verkaufschancen')} status={head} onReload={load.reload} />
      <LoadedBody load={load}>
        {({ stages, deals }) =>
          deals.length === 0 ? (
            <p className="corvida-muted">{t('Keine offenen Verkaufschancen.')}</p>
          ) : (
            <div className="corvida-board">
              {dealBoard(stages, deals).map((column) => {
                const title = column.stage ?? t(TEXT_NO_STAGE);
                return (
                  <section key={column.stage ?? '\u0000'} className="corvida-column" aria-label={title}>
                    <header className="corvida-column-head">
                      <strong>{title}</strong>
                      <span className="corvida-muted">
                        {column.deals.length} · {dealSum(column.deals, uiLocale)}
                      </span>
                    </header>
                    <ul className="corvida-tiles">
                      {column.deals.map((deal) => (
                        <DealTile key={deal.id} deal={deal} busy={changing.has(deal.id)} late={isLate(deal, now)} onOpen={onOpen} onMove={(target) => void move(deal, target, stages)} />
                      ))}
                    </ul>
                  </section>
                );
              })}
            </div>
          )
        }
      </LoadedBody>
    </section>
  );
}

interface DealTileProps {
  deal: CorvidaDeal;
  busy: boolean;
  late: boolean;
  onOpen(url: string): void;
  onMove(target?: DealTarget): void;
}

function DealTile({ deal, busy, late, onOpen, onMove }: DealTileProps) {
  const amount = typeof deal.value_amount === 'number' ? corvidaMoney(deal.value_amount, deal.value_currency || 'EUR', uiLocale) : t('ohne Betrag');
  const addTask = appActions().addTask;
  const menu = () =>
    crmRecordMenu(
      { title: deal.title, url: deal.url, source: 'corvida' },
      {
        ...commonHandlers(onOpen),
        ...(busy ? {} : { advance: () => onMove(), won: () => onMove('won'), lost: () => onMove('lost') }),
        ...(addTask ? { addTask: () => addTask(deal.title) } : {}),
      },
    );
  return (
    <li className="corvida-tile" tabIndex={0} aria-label={deal.title} {...contextMenuProps(menu, { title: deal.title })}>
      <button type="button" className="corvida-title link-button" onClick={() => onOpen(deal.url)}>
        {deal.title}
      </button>
      <span className="corvida-muted">
        {amount}
        {deal.next_action_at ? (
          <>
            {' · '}
            <span className={late ? 'corvida-late' : undefined}>{t('nächster Schritt {date}', { date: corvidaDate(deal.next_action_at, uiLocale) })}</span>
          </>
        ) : null}
      </span>
      <span className="corvida-actions">
        <button type="button" disabled={busy} onClick={() => onMove()}>
          {t('Weiter') + ' ›'}
        </button>
        <button type="button" disabled={busy} onClick={() => onMove('won')}>
          {'✓ ' + t('Gewonnen')}
        </button>
        <button type="button" className="danger" disabled={busy} onClick={() => onMove('lost')}>
          {t('Verloren')}
        </button>
      </span>
    </li>
  );
}
