/**
 * The calendar's weather: the stored place and its forecast (fetched only
 * online, reused from the session for three hours), the header button, and
 * the place menu "Ort für das Wetter" with the place search.
 */
import { useEffect, useRef, useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { dayKey } from './model/dates.ts';
import {
  cachedForecast,
  searchWeatherPlaces,
  storeWeatherPlace,
  storedWeatherPlace,
  type Forecast,
  type WeatherPlace,
} from './model/weather.ts';

export function useWeather(online: boolean) {
  const [place, setPlaceState] = useState<WeatherPlace | null>(storedWeatherPlace);
  const [forecast, setForecast] = useState<Forecast>({});
  const [error, setError] = useState('');
  useEffect(() => {
    let current = true;
    setError('');
    if (!place || !online) {
      setForecast({});
      return undefined;
    }
    cachedForecast(place).then(
      (data) => current && setForecast(data),
      (err: unknown) => current && setError(errorMessage(err)),
    );
    return () => {
      current = false;
    };
  }, [place, online]);
  const setPlace = (next: WeatherPlace | null) => {
    storeWeatherPlace(next);
    setPlaceState(next);
  };
  return { place, forecast, error, setPlace };
}

export function WeatherButton({ place, forecast, today, onOpen }: { place: WeatherPlace | null; forecast: Forecast; today: Date; onOpen(): void }) {
  const icon = place ? (forecast[dayKey(today)]?.icon ?? '🌡️') : '🌤️';
  return (
    <button
      type="button"
      className="cal-weather-button"
      title={place ? t('Wetter für {place} – Ort ändern', { place: place.name }) : t('Wetter im Kalender anzeigen')}
      onClick={onOpen}
    >
      {icon} {place ? place.name : t('Wetter')}
    </button>
  );
}

export function WeatherMenu({ place, onChoose, onClose }: { place: WeatherPlace | null; onChoose(place: WeatherPlace | null): void; onClose(): void }) {
  const [text, setText] = useState('');
  const [results, setResults] = useState<WeatherPlace[]>([]);
  const [error, setError] = useState('');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    let current = true;
    if (text.trim().length < 2) {
      setResults([]);
      return undefined;
    }
    const timer = setTimeout(() => {
      const language = (document.documentElement.lang || 'de').slice(0, 2);
      searchWeatherPlaces(text, language).then(
        (list) => {
          if (!current) return;
          setError('');
          setResults(list);
        },
        (err: unknown) => current && setError(errorMessage(err)),
      );
    }, 250);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [text]);
  return (
    <div className="cal-weather-menu" role="dialog" aria-label={t('Ort für das Wetter')} onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <h3>{t('Ort für das Wetter')}</h3>
      <input ref={input} type="search" aria-label={t('Ort suchen')} value={text} onChange={(e) => setText(e.target.value)} />
      {error && <p role="alert">{error}</p>}
      <ul>
        {results.map((result) => (
          <li key={`${result.lat},${result.lon}`}>
            <button type="button" onClick={() => onChoose(result)}>
              {result.name}
              {result.region ? ` (${result.region})` : ''}
            </button>
          </li>
        ))}
      </ul>
      {place && (
        <button type="button" onClick={() => onChoose(null)}>
          {t('Wetter ausblenden')}
        </button>
      )}
      <button type="button" onClick={onClose}>
        {t('Schließen')}
      </button>
      <p className="cal-weather-credit">{t('Wetterdaten:')} Open-Meteo (CC BY 4.0)</p>
    </div>
  );
}
