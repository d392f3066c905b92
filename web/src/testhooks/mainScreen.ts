/**
 * Test hook of the main screen: with sessionStorage "qvl-test-hooks" set to
 * "1" (end-to-end harness, benchmark), main.tsx loads this module and it
 * offers the services of the main screen on display as window.__quorvelMail.
 * A normal start never loads it.
 */
import type { Services } from '../services/contracts.ts';
import { activeServices } from '../mail/activeServices.ts';

export interface MailTestHook {
  services(): Services | undefined;
  /** Imports a file's text (one byte per character) into the local archive. */
  importArchive(content: string, name: string): Promise<{ imported: number; duplicates: number; failed: number }>;
}

declare global {
  interface Window {
    __quorvelMail?: MailTestHook;
  }
}

export function installMailTestHooks(): void {
  window.__quorvelMail = {
    services: activeServices,
    async importArchive(content, name) {
      const services = activeServices();
      if (!services) throw new Error('no services');
      const bytes = Uint8Array.from(content, (ch) => ch.charCodeAt(0) & 0xff);
      const { importArchiveFile } = await import('../backends/archive/import.ts');
      const { imported, duplicates, failed } = await importArchiveFile(services.db, new File([bytes], name));
      return { imported, duplicates, failed };
    },
  };
}
