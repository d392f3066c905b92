/**
 * An `EwsService` whose transport hands every request body straight to a
 * fake mailbox, for unit tests of the Exchange back-ends without sockets.
 */
import { EwsService } from '../service.ts';
import type { EwsTransport } from '../transport.ts';
import type { FakeMailbox } from './fakeMailbox.ts';

export function fakeService(fake: FakeMailbox): EwsService {
  const transport: EwsTransport = {
    kind: 'direct',
    send: async (request) => ({ status: 200, headers: {}, body: fake.handle(request.body ?? '') }),
  };
  return new EwsService('https://mail.firma.example/EWS/Exchange.asmx', transport, () => ({ auth: 'basic', user: 'anna', password: 'x' }));
}
