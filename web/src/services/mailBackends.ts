/**
 * The mail back-ends the services wiring chooses from: Graph, Gmail,
 * Exchange (with its SOAP service) and the local archive, re-exported so
 * that the wiring has one place to import them from.
 */
export type TokenFn = () => Promise<string>;
export type FetchFn = (url: string, init?: RequestInit) => Promise<Response>;

export { GraphConnector } from '../backends/graph/connector.ts';
export { GmailConnector } from '../backends/gmail/connector.ts';

export { EwsService, ewsServiceFor } from '../backends/ews/service.ts';
export { EwsConnector } from '../backends/ews/connector.ts';

export { ArchiveConnector, ARCHIVE_ACCOUNT_ID, TEXT_ARCHIVE_LABEL } from '../backends/archive/archive.ts';
export { importArchiveFile, importArchiveMessages, archiveMessageIds } from '../backends/archive/import.ts';
