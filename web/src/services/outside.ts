/**
 * The pieces of the business features that the boot calls. The Xero
 * sign-in return is a stand-in that does nothing while the address carries
 * no return (and nothing can start one yet).
 */
// --- business ---------------------------------------------------------------------

/** Finishes a Xero sign-in return; nothing to do while none can be started. */
export function handleXeroRedirect(): Promise<void> {
  return Promise.resolve();
}
