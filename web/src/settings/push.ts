/**
 * The push registration's part in signing out of Microsoft: this device's
 * Microsoft push subscription is removed before the sign-in ends. Nothing
 * subscribes yet, so there is nothing to remove; the sign-out already waits
 * for this step (at most 5 s) and ignores its failures.
 */
export function onMicrosoftSignOut(): Promise<void> {
  return Promise.resolve();
}
