/**
 * The ten-day forecast and the place search of the calendar's weather
 * strip, over Open-Meteo (roots in `endpoints`; the service answers with
 * CORS headers, so the page asks it directly), the icons of the WMO weather
 * codes, and the stored place with a three-hour session cache of forecasts.
 */
import { endpoint } from '../../core/endpoints.ts';
import { markText, withText } from '../../core/errors.ts';

export interface WeatherDay {
  icon: string;
  /** German; translated where it is shown. */
  label: string;
  max: number;
  min: number;
}

export interface WeatherPlace {
  name: string;
  lat: number;
  lon: number;
  region?: string;
}

export type Forecast = Record<string, WeatherDay>;

export const WEATHER_PLACE_KEY = 'tarvik-mail.cal-weather';
const SESSION_PREFIX = 'tarvik-mail.weather.';
const SESSION_FRESH_MS = 3 * 3_600_000;

export function weatherIcon(code: number): { icon: string; label: string } {
  if (code === 0) return { icon: '☀️', label: 'Sonnig' };
  if (code === 1 || code === 2) return { icon: '🌤️', label: 'Heiter' };
  if (code === 3) return { icon: '☁️', label: 'Bedeckt' };
  if (code === 45 || code === 48) return { icon: '🌫️', label: 'Nebel' };
  if (code >= 51 && code <= 57) return { icon: '🌦️', label: 'Nieselregen' };
  if (code >= 61 && code <= 67) return { icon: '🌧️', label: 'Regen' };
  if (code >= 71 && code <= 77) return { icon: '🌨️', label: 'Schnee' };
  if (code >= 80 && code <= 82) return { icon: '🌦️', label: 'Regenschauer' };
  if (code === 85 || code === 86) return { icon: '🌨️', label: 'Schneeschauer' };
  if (code >= 95) return { icon: '⛈️', label: 'Gewitter' };
  return { icon: '🌡️', label: 'Wetter' };
}

async function getJson(url: string, fetcher: typeof fetch): Promise<unknown> {
  const response = await fetcher(url);
  if (!response.ok) {
    const text = markText('Open-Meteo {status}');
    throw Object.assign(withText(new Error(), text, { status: response.status }), { status: response.status });
  }
  return response.json();
}

const numberAt = (list: unknown, index: number) => {
  const value = Array.isArray(list) ? list[index] : undefined;
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
};

export async function weatherForecast(place: WeatherPlace, fetcher: typeof fetch = fetch): Promise<Forecast> {
  const query = new URLSearchParams({
    latitude: place.lat.toFixed(3),
    longitude: place.lon.toFixed(3),
    daily: 'weather_code,temperature_2m_max,temperature_2m_min',
    timezone: 'auto',
    forecast_days: '10',
  });
  const body = (await getJson(`${endpoint('openMeteo').replace(/\/$/, '')}/v1/forecast?${query}`, fetcher)) as { daily?: Record<string, unknown> };
  const daily = body.daily ?? {};
  const out: Forecast = {};
  const dates = Array.isArray(daily.time) ? daily.time : [];
  dates.forEach((date: unknown, index) => {
    const code = numberAt(daily.weather_code, index);
    const max = numberAt(daily.temperature_2m_max, index);
    const min = numberAt(daily.temperature_2m_min, index);
    if (typeof date !== 'string' || code === undefined || max === undefined || min === undefined) return;
    out[date] = { ...weatherIcon(code), max: Math.round(max), min: Math.round(min) };
  });
  return out;
}

export async function searchWeatherPlaces(text: string, language = 'de', fetcher: typeof fetch = fetch): Promise<WeatherPlace[]> {
  const query = new URLSearchParams({ name: text.trim(), count: '5', language, format: 'json' });
  const body = (await getJson(`${endpoint('openMeteoGeocoding').replace(/\/$/, '')}/v1/search?${query}`, fetcher)) as { results?: unknown };
  const results = Array.isArray(body.results) ? body.results : [];
  return results.slice(0, 5).flatMap((item: unknown): WeatherPlace[] => {
    const entry = (item ?? {}) as Record<string, unknown>;
    if (typeof entry.name !== 'string' || typeof entry.latitude !== 'number' || typeof entry.longitude !== 'number') return [];
    const region = [entry.admin1, entry.country].filter((part): part is string => typeof part === 'string' && part !== '').join(', ');
    return [{ name: entry.name, lat: entry.latitude, lon: entry.longitude, ...(region ? { region } : {}) }];
  });
}

// --- the stored place and the session cache ------------------------------------------------

export function storedWeatherPlace(): WeatherPlace | null {
  try {
    const value = JSON.parse(localStorage.getItem(WEATHER_PLACE_KEY) ?? 'null') as Partial<WeatherPlace> | null;
    if (value && typeof value.name === 'string' && typeof value.lat === 'number' && typeof value.lon === 'number') {
      return { name: value.name, lat: value.lat, lon: value.lon };
    }
  } catch {
    // no place
  }
  return null;
}

export function storeWeatherPlace(place: WeatherPlace | null): void {
  try {
    if (place) localStorage.setItem(WEATHER_PLACE_KEY, JSON.stringify({ name: place.name, lat: place.lat, lon: place.lon }));
    else localStorage.removeItem(WEATHER_PLACE_KEY);
  } catch {
    // kept for this page only
  }
}

const sessionKey = (place: WeatherPlace) => SESSION_PREFIX + place.lat.toFixed(2) + ',' + place.lon.toFixed(2);

/** The forecast of a place: the session copy when younger than three hours, else fetched and kept. */
export async function cachedForecast(place: WeatherPlace, now = Date.now(), fetcher: typeof fetch = fetch): Promise<Forecast> {
  try {
    const kept = JSON.parse(sessionStorage.getItem(sessionKey(place)) ?? 'null') as { at?: number; data?: Forecast } | null;
    if (kept && typeof kept.at === 'number' && now - kept.at < SESSION_FRESH_MS && kept.data) return kept.data;
  } catch {
    // fetch anew
  }
  const data = await weatherForecast(place, fetcher);
  try {
    sessionStorage.setItem(sessionKey(place), JSON.stringify({ at: now, data }));
  } catch {
    // not kept
  }
  return data;
}
