/** The views' subscription to the senders the user marked as important or muted (core/senderImportance.ts). */
import { useEffect, useState } from 'react';
import { watchStoredKey } from '../../core/storedKeyWatch.ts';

export { readSenderImportance, setSenderImportance, type SenderImportance } from '../../core/senderImportance.ts';
import { IMPORTANCE_EVENT, IMPORTANCE_KEY, readSenderImportance, type SenderImportance } from '../../core/senderImportance.ts';

export function useSenderImportance(): SenderImportance {
  const [value, setValue] = useState(readSenderImportance);
  useEffect(() => watchStoredKey(IMPORTANCE_KEY, [IMPORTANCE_EVENT], () => setValue(readSenderImportance())), []);
  return value;
}
