/**
 * Small JSON records in local storage that a cleaning function guards: an
 * unreadable, foreign or damaged value gives the cleaned default, and a
 * write that storage refuses is dropped quietly (these records are hints —
 * onboarding, tips, the survey schedule — never user data).
 */
export function readDeviceJson<T>(key: string, clean: (raw: unknown) => T): T {
  try {
    const text = globalThis.localStorage?.getItem(key);
    return clean(text ? JSON.parse(text) : null);
  } catch {
    return clean(null);
  }
}

/** Stores the value and, when given, fires the window event that announces the change. */
export function writeDeviceJson<T>(key: string, value: T, event?: string): T {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // storage full or blocked: the value lives on for this call only
  }
  if (event) {
    try {
      window.dispatchEvent(new Event(event));
    } catch {
      // no window
    }
  }
  return value;
}
