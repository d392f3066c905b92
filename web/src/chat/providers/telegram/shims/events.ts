/**
 * Node's EventEmitter as the Telegram client's proxy and file-session
 * helpers extend it when their modules load; in the page neither runs.
 */
export class EventEmitter {
  on(): this {
    return this;
  }
  emit(): boolean {
    return false;
  }
}
export default { EventEmitter };
