/**
 * The composer's cloud button: "Aus {name}" with one connected storage, "Aus
 * der Cloud" with several, absent without one. It opens the cloud file
 * picker with the bytes the mail can still carry; the picked files are
 * appended like chosen files.
 */
import { useState } from 'react';
import { t } from '../core/i18n.ts';
import { CloudFilePicker, type PickedCloudFile } from '../business/cloud/CloudFilePicker.tsx';
import { cloudTargetList } from '../business/cloud/registry.ts';

export function CloudAttach({ remainingBytes, onPick }: { remainingBytes: () => number; onPick(files: PickedCloudFile[]): void }) {
  const [open, setOpen] = useState<number | null>(null);
  const targets = cloudTargetList();
  if (targets.length === 0) return null;
  const names = targets.map((target) => target.label).join(', ');
  return (
    <>
      <button
        type="button"
        title={t('Dateien aus Ihrem Cloud-Speicher anhängen ({names})', { names })}
        onClick={() => setOpen(Math.max(0, remainingBytes()))}
      >
        ☁ {targets.length === 1 ? t('Aus {name}', { name: targets[0]!.label }) : t('Aus der Cloud')}
      </button>
      {open !== null && <CloudFilePicker maxBytes={open} onPick={onPick} onClose={() => setOpen(null)} />}
    </>
  );
}
