/**
 * The shapes the mailbox move's wizard frame and its step views share: the
 * seven steps, the user's choices and the kit each step reads. Apart from
 * both so that the views and the frame need not import each other.
 */
import { markText } from '../../core/i18n.ts';
import type { Services } from '../../services/contracts.ts';
import type { TransferFolder, TransferJob } from '../transfer/plan.ts';
import type { EuMoveRecord, EuMoveTarget } from './controller.ts';
import type { ExtrasChoices } from './extras.ts';

export const MOVE_STEPS = [
  { id: 'source', label: markText('Quelle') },
  { id: 'target', label: markText('Ziel') },
  { id: 'what', label: markText('Was übernehmen') },
  { id: 'check', label: markText('Prüfen') },
  { id: 'run', label: markText('Umzug') },
  { id: 'done', label: markText('Abschluss') },
  { id: 'cutover', label: markText('Umstellen') },
] as const;
export type MoveStepId = (typeof MOVE_STEPS)[number]['id'];

/** What the user chose to take along. */
export interface MoveChoices extends ExtrasChoices {
  mails: boolean;
  trash: boolean;
  junk: boolean;
  keywords: boolean;
}

/** The texts of the files a Gmail move takes its calendars and contacts from (Google's export). */
export interface MoveFiles {
  ics: string[];
  vcf: string[];
}

/** What the later steps share with the frame. */
export interface MoveKit {
  services: Services;
  record: EuMoveRecord | undefined;
  running: boolean;
  busy: boolean;
  target: EuMoveTarget | undefined;
  choices: MoveChoices;
  files: MoveFiles;
  plan: TransferFolder[] | null;
  setPlan(plan: TransferFolder[] | null): void;
  quota: { used: number; limit: number } | undefined;
  dryRun: TransferJob | null;
  setDryRun(job: TransferJob | null): void;
  providerId: string;
  goTo(step: MoveStepId): void;
  /** Runs an action with its busy text; its error is shown under the step. */
  run(busyText: string, action: (progress: (text: string) => void) => Promise<void>): Promise<void>;
  forgetTarget(): void;
  onClose(): void;
}

