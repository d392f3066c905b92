/**
 * The push registration's part in signing out of Microsoft: every mailbox
 * this device receives by push is turned off before the sign-in ends. The
 * sign-out waits for it at most 5 s and ignores its failures.
 * The registration code loads only for it.
 */
export async function onMicrosoftSignOut(): Promise<void> {
  const { onMicrosoftSignOut: turnOff } = await import('./mailPush.ts');
  await turnOff();
}
