/**
 * The mail back-ends the services wiring chooses from: Graph, Gmail,
 * Exchange (with its SOAP service) and the local archive, in one place for
 * tests. The wiring itself imports each back-end in its kind's module under
 * build/, and nothing the start loads may import this file: it would pull
 * every back-end into the start.
 */
export type TokenFn = () => Promise<string>;
export type FetchFn = (url: string, init?: RequestInit) => Promise<Response>;

export { GraphConnector } from '../backends/graph/connector.ts';
export { GmailConnector } from '../backends/gmail/connector.ts';

export { EwsService, ewsServiceFor } from '../backends/ews/service.ts';
export { EwsConnector } from '../backends/ews/connector.ts';

export { ArchiveConnector, ARCHIVE_ACCOUNT_ID, TEXT_ARCHIVE_LABEL } from '../backends/archive/archive.ts';
export { importArchiveFile, importArchiveMessages, archiveMessageIds } from '../backends/archive/import.ts';
