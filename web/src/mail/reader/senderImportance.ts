/** The views' subscription to the senders the user marked as important or muted (core/senderImportance.ts). */
import { useEffect, useState } from 'react';

export { IMPORTANCE_EVENT, IMPORTANCE_KEY, readSenderImportance, setSenderImportance, type SenderImportance } from '../../core/senderImportance.ts';
import { IMPORTANCE_EVENT, IMPORTANCE_KEY, readSenderImportance, type SenderImportance } from '../../core/senderImportance.ts';

export function useSenderImportance(): SenderImportance {
  const [value, setValue] = useState(readSenderImportance);
  useEffect(() => {
    const update = () => setValue(readSenderImportance());
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || event.key === IMPORTANCE_KEY) update();
    };
    window.addEventListener(IMPORTANCE_EVENT, update);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(IMPORTANCE_EVENT, update);
      window.removeEventListener('storage', onStorage);
    };
  }, []);
  return value;
}
