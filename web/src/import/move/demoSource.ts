/**
 * The demo mailbox as the source of a mailbox move. The demo's mails carry
 * no Message-ID, so each gets a made-up one from its item id (the same on
 * every run, so a second run finds what the first copied) and a Date header
 * from its arrival, both put in front of the message's own header.
 */
import type { MailConnector } from '../../store/connector.ts';
import { connectorTransferSource } from '../transfer/adapters.ts';
import type { TransferItem, TransferSource } from '../transfer/plan.ts';

export const DEMO_SOURCE_LABEL = 'Demo-Postfach';
const DEMO_ID_DOMAIN = 'demo.quorvel.example';

export function demoMessageId(itemId: string): string {
  return '<demo-' + itemId.replace(/[^A-Za-z0-9._-]/g, '_') + '@' + DEMO_ID_DOMAIN + '>';
}

export function demoTransferSource(connector: MailConnector): TransferSource {
  const inner = connectorTransferSource(connector, DEMO_SOURCE_LABEL);
  return {
    label: DEMO_SOURCE_LABEL,
    listFolders: () => inner.listFolders(),
    async listItems(folder, cursor) {
      const page = await inner.listItems(folder, cursor);
      return { ...page, items: page.items.map((item): TransferItem => (item.nonMail ? item : { ...item, messageId: demoMessageId(item.id) })) };
    },
    async getRaw(folder, item) {
      const raw = await inner.getRaw(folder, item);
      if (item.nonMail) return raw;
      const date = new Date(item.receivedAt);
      const head = 'Message-ID: ' + demoMessageId(item.id) + '\r\n' + (Number.isNaN(date.getTime()) ? '' : 'Date: ' + date.toUTCString().replace('GMT', '+0000') + '\r\n');
      const prefix = new TextEncoder().encode(head);
      const out = new Uint8Array(prefix.length + raw.length);
      out.set(prefix);
      out.set(raw, prefix.length);
      return out;
    },
  };
}
