/**
 * Whether a key press belongs to a text field rather than to the main
 * screen's shortcuts: inputs, text areas, selects and editable areas take
 * typed text themselves. The shortcuts themselves are the schemes of
 * keyboard/ and mail/keyboard/useMainKeyboard.tsx; this test is apart so
 * that any key handler can ask it without pulling the schemes in.
 */

/** Whether the event's target takes typed text itself. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const element = target as HTMLElement;
  if (element.closest('input, textarea, select')) return true;
  const editable = element.closest('[contenteditable]');
  return editable !== null && editable.getAttribute('contenteditable') !== 'false';
}
