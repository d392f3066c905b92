/**
 * One piece of a Graph upload session, as both fakes with upload sessions
 * (the Teams chat files and the drive) take it: the Content-Range must name
 * the next expected byte and match the body's length; the last piece
 * assembles the file.
 */

export interface FakeUploadSession {
  path: string;
  received: Uint8Array[];
  /** The next expected byte. */
  next: number;
}

export type PieceOutcome = { kind: 'badRange' } | { kind: 'more'; next: number } | { kind: 'done'; bytes: Uint8Array };

export function takePiece(session: FakeUploadSession, range: string, body: Uint8Array | undefined): PieceOutcome {
  const parts = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(range);
  if (!parts || Number(parts[1]) !== session.next || Number(parts[2]) - Number(parts[1]) + 1 !== (body?.length ?? 0)) return { kind: 'badRange' };
  session.received.push(body!);
  session.next = Number(parts[2]) + 1;
  const total = Number(parts[3]);
  if (session.next < total) return { kind: 'more', next: session.next };
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const piece of session.received) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return { kind: 'done', bytes };
}
