/**
 * The frame every storage tile of the cloud settings shares (name, badge,
 * body) and the hook that re-renders a view on every change of a cloud
 * connection, so a sign-in finished elsewhere shows at once.
 */
import { useEffect, useState, type ReactNode } from 'react';
import { CLOUD_EVENT } from './cloudStorage.ts';

export function useCloudChanges(): number {
  const [round, setRound] = useState(0);
  useEffect(() => {
    const changed = () => setRound((n) => n + 1);
    window.addEventListener(CLOUD_EVENT, changed);
    return () => window.removeEventListener(CLOUD_EVENT, changed);
  }, []);
  return round;
}

export function Tile({ name, badge, children }: { name: string; badge?: string; children?: ReactNode }) {
  return (
    <section className="cloud-tile" aria-label={name}>
      <h4>
        {name}
        {badge && <span className="cloud-badge">{badge}</span>}
      </h4>
      {children}
    </section>
  );
}
