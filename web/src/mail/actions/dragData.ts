/**
 * The drag data of message rows: the ids as a JSON list under
 * "application/x-quorvel-messages", written by the list and read by the
 * folder pane. Anything else under that type is ignored.
 */
export const MESSAGES_DRAG_TYPE = 'application/x-quorvel-messages';

/** The ids a drag carries, or undefined when the data is something else. */
export function readDraggedIds(data: string): string[] | undefined {
  try {
    const parsed: unknown = JSON.parse(data);
    return Array.isArray(parsed) && parsed.length > 0 && parsed.every((id) => typeof id === 'string') ? parsed : undefined;
  } catch {
    return undefined;
  }
}
