/**
 * The stored Google profiles (main and extra accounts) and the client id the
 * boot installs. Kept apart from googleSignIn.ts so that the boot can tell
 * whether a Google account is signed in without loading the sign-in code.
 */
export interface GoogleProfile {
  id: string;
  email: string;
  name: string;
}

export const GOOGLE_ACCOUNT_KEY = 'tarvik-mail.google-account';
export const GOOGLE_SHARED_KEY = 'tarvik-mail.google-shared';

let clientOverride = '';

/** The Gmail client id the boot installs (company or domain policy). */
export function setGmailClientId(id: string): void {
  clientOverride = id.trim();
}

/** The client id installed by `setGmailClientId`, or "". */
export function gmailClientOverride(): string {
  return clientOverride;
}

export function asProfile(value: unknown): GoogleProfile | null {
  if (typeof value !== 'object' || value === null) return null;
  const { id, email, name } = value as Record<string, unknown>;
  if (typeof id !== 'string' || id === '' || typeof email !== 'string' || !email.includes('@')) return null;
  return { id, email, name: typeof name === 'string' && name !== '' ? name : email };
}

export function readLocal(key: string): unknown {
  try {
    return JSON.parse(localStorage.getItem(key) ?? 'null');
  } catch {
    return null;
  }
}

export function loadGoogleAccount(): GoogleProfile | null {
  return asProfile(readLocal(GOOGLE_ACCOUNT_KEY));
}

export function googleSharedAccounts(): GoogleProfile[] {
  const list = readLocal(GOOGLE_SHARED_KEY);
  return Array.isArray(list) ? list.map(asProfile).filter((p): p is GoogleProfile => p !== null) : [];
}
