/**
 * The update banner of the main screen and the desktop's update checks that
 * feed it. When the main screen mounts, a newer version that "latest.json"
 * names is offered and its installation starts at once, as if the user had
 * pressed "Jetzt aktualisieren"; the check every 6 hours afterwards only
 * offers. Installing is the shell updater's work (core/update.ts): it
 * downloads, verifies the signature against the built-in key and replaces
 * the program, so nothing unverified runs, asked or not. In the browser the
 * main screen makes no check.
 *
 * The offered release and the installation state are separate: a check that
 * answers while an installation runs replaces only the offered release.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { isDesktop } from '../../core/gateway.ts';
import { t } from '../../core/i18n.ts';
import { checkForUpdate, installUpdate, type LatestRelease } from '../../core/update.ts';
import { openExternal } from '../../ui/links.ts';

const UPDATE_CHECK_EVERY_MS = 6 * 60 * 60 * 1000;

/** Not installing, installing without a measurable share, or the share from 0 to 1. */
type Installing = 'no' | 'unknown' | number;

/** The installer's address beside the release's folder. */
function installerUrl(release: LatestRelease): string {
  return release.url + (release.url.endsWith('/') ? '' : '/') + 'quorvel.app-setup.exe';
}

export function UpdateBanner() {
  const [release, setRelease] = useState<LatestRelease | null>(null);
  const [hidden, setHidden] = useState(false);
  const [installing, setInstalling] = useState<Installing>('no');
  const busy = useRef(false);

  const install = useCallback(() => {
    if (busy.current) return;
    busy.current = true;
    setInstalling('unknown');
    const done = () => {
      busy.current = false;
      setInstalling('no');
    };
    installUpdate((share) => setInstalling(share === null ? 'unknown' : share)).then(
      (installed) => {
        if (!installed) done();
      },
      (err: unknown) => {
        console.error('Update:', err);
        done();
      },
    );
  }, []);

  useEffect(() => {
    if (!isDesktop()) return undefined;
    let live = true;
    const offer = (found: LatestRelease | null, start: boolean) => {
      if (!live || !found) return;
      setRelease(found);
      setHidden(false);
      if (start) install();
    };
    void checkForUpdate().then((found) => offer(found, true));
    const timer = setInterval(() => void checkForUpdate().then((found) => offer(found, false)), UPDATE_CHECK_EVERY_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [install]);

  if (!release || hidden) return null;
  const { version } = release;
  const text =
    installing === 'no'
      ? t('Eine neue Version ({version}) steht bereit.', { version })
      : installing === 'unknown'
        ? t('Version {version} wird installiert … die App startet gleich neu.', { version })
        : t('Version {version} wird geladen … {percent} %', { version, percent: Math.round(installing * 100) });
  return (
    <div className="banner update-banner" role="status">
      <span>{text}</span>
      {installing === 'no' && (
        <>
          <button type="button" className="primary" onClick={install}>
            {t('Jetzt aktualisieren')}
          </button>
          <a
            href={installerUrl(release)}
            onClick={(event) => {
              event.preventDefault();
              void openExternal(installerUrl(release));
            }}
          >
            {t('Installer laden')}
          </a>
          <button type="button" onClick={() => setHidden(true)}>
            {t('Später')}
          </button>
        </>
      )}
    </div>
  );
}
