/**
 * The Nextcloud sign-in block: an own Nextcloud by its address or a Hetzner
 * Storage Share by its instance id, then the Login Flow in the browser. Used
 * by the cloud settings and by the settings sync's Nextcloud flavour, which
 * fills in the company's server.
 */
import { useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { openOutside } from '../../core/outsideLinks.ts';
import { isDesktop } from '../../shell/transport.ts';
import { proxyFetch } from '../../chat/providers/http.ts';
import { connectNextcloud, hetznerAddress } from './nextcloud.ts';

type Kind = 'own' | 'hetzner';

export function NextcloudSignIn({ initialAddress = '' }: { initialAddress?: string }) {
  const [kind, setKind] = useState<Kind>('own');
  const [address, setAddress] = useState(initialAddress);
  const [instance, setInstance] = useState('');
  const [busy, setBusy] = useState(false);
  const [link, setLink] = useState('');
  const [error, setError] = useState('');

  const connect = async () => {
    setError('');
    setLink('');
    setBusy(true);
    try {
      const base = kind === 'hetzner' ? hetznerAddress(instance) : address;
      await connectNextcloud(base, setLink, {
        fetch: proxyFetch,
        open: async (url) => isDesktop() && (await openOutside(url)),
      });
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setBusy(false);
      setLink('');
    }
  };

  const value = kind === 'hetzner' ? instance : address;
  return (
    <div className="cloud-signin">
      <div role="radiogroup" aria-label={t('Nextcloud-Server')}>
        {(['own', 'hetzner'] as const).map((k) => (
          <label key={k} className="settings-radio">
            <input type="radio" name="nextcloud-kind" checked={kind === k} disabled={busy} onChange={() => setKind(k)} />{' '}
            {k === 'own' ? t('Eigene Nextcloud') : t('Hetzner Storage Share')}
          </label>
        ))}
      </div>
      {kind === 'own' ? (
        <label className="cloud-field">
          {t('Adresse Ihrer Nextcloud')}
          <input type="text" inputMode="url" placeholder="cloud.example.de" value={address} disabled={busy} onChange={(e) => setAddress(e.target.value)} />
        </label>
      ) : (
        <label className="cloud-field">
          {t('Kennung des Storage Share')}
          <input type="text" placeholder="nx12345" value={instance} disabled={busy} onChange={(e) => setInstance(e.target.value)} />
        </label>
      )}
      <button type="button" disabled={busy || value.trim() === ''} onClick={() => void connect()}>
        {busy ? t('Wird verbunden …') : t('Verbinden')}
      </button>
      {busy && <p role="status">{t('Bitte im geöffneten Fenster bei Ihrer Nextcloud anmelden und „Zugriff gewähren“ klicken …')}</p>}
      {busy && link && (
        <button type="button" onClick={() => window.open(link, '_blank', 'noopener,noreferrer')}>
          {t('Nextcloud-Anmeldung öffnen')}
        </button>
      )}
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
