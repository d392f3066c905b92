import { afterEach, describe, expect, it, vi } from 'vitest';
import { cachedForecast, searchWeatherPlaces, weatherForecast, weatherIcon } from './weather.ts';

afterEach(() => sessionStorage.clear());

const answer = (body: unknown, status = 200) => Promise.resolve(new Response(JSON.stringify(body), { status }));

describe('weather', () => {
  it.each([
    [0, '☀️', 'Sonnig'], [2, '🌤️', 'Heiter'], [3, '☁️', 'Bedeckt'], [48, '🌫️', 'Nebel'], [57, '🌦️', 'Nieselregen'], [65, '🌧️', 'Regen'],
    [77, '🌨️', 'Schnee'], [81, '🌦️', 'Regenschauer'], [86, '🌨️', 'Schneeschauer'], [99, '⛈️', 'Gewitter'], [4, '🌡️', 'Wetter'], [90, '🌡️', 'Wetter'],
  ])('code %i is %s %s', (code, icon, label) => {
    expect(weatherIcon(code)).toEqual({ icon, label });
  });

  it('asks for ten days at the place and keeps only complete days', async () => {
    const fetcher = vi.fn((_url: string) =>
      answer({ daily: { time: ['2025-03-10', '2025-03-11', '2025-03-12'], weather_code: [61, null, 0], temperature_2m_max: [12.6, 10, 8.4], temperature_2m_min: [3.5, 1, -2.5] } }),
    );
    const forecast = await weatherForecast({ name: 'Köln', lat: 50.93333, lon: 6.95 }, fetcher as unknown as typeof fetch);
    expect(forecast).toEqual({
      '2025-03-10': { icon: '🌧️', label: 'Regen', max: 13, min: 4 },
      '2025-03-12': { icon: '☀️', label: 'Sonnig', max: 8, min: -2 },
    });
    const url = new URL(fetcher.mock.calls[0]![0]);
    expect(url.pathname).toBe('/v1/forecast');
    expect(Object.fromEntries(url.searchParams)).toEqual({
      latitude: '50.933', longitude: '6.950', daily: 'weather_code,temperature_2m_max,temperature_2m_min', timezone: 'auto', forecast_days: '10',
    });
  });

  it('names the status of a failed answer and searches places', async () => {
    await expect(weatherForecast({ name: 'x', lat: 1, lon: 2 }, (() => answer({}, 500)) as unknown as typeof fetch)).rejects.toThrow('Open-Meteo 500');
    const fetcher = vi.fn((_url: string) =>
      answer({ results: [{ name: 'Berlin', latitude: 52.5, longitude: 13.4, admin1: 'Berlin', country: 'Deutschland' }, { name: 'Kaputt' }, { name: 'Berlin', latitude: 39.9, longitude: -74.9, country: 'USA' }] }),
    );
    expect(await searchWeatherPlaces('  Berlin ', 'de', fetcher as unknown as typeof fetch)).toEqual([
      { name: 'Berlin', lat: 52.5, lon: 13.4, region: 'Berlin, Deutschland' },
      { name: 'Berlin', lat: 39.9, lon: -74.9, region: 'USA' },
    ]);
    expect(Object.fromEntries(new URL(fetcher.mock.calls[0]![0]).searchParams)).toEqual({ name: 'Berlin', count: '5', language: 'de', format: 'json' });
  });

  it('reuses a forecast of the session for three hours', async () => {
    const fetcher = vi.fn(() => answer({ daily: { time: ['2025-03-10'], weather_code: [0], temperature_2m_max: [1], temperature_2m_min: [0] } }));
    const place = { name: 'x', lat: 50.123, lon: 6.987 };
    const at = Date.UTC(2025, 2, 10, 8);
    await cachedForecast(place, at, fetcher as unknown as typeof fetch);
    await cachedForecast({ ...place, lat: 50.1249 }, at + 2 * 3_600_000, fetcher as unknown as typeof fetch);
    expect(fetcher).toHaveBeenCalledTimes(1);
    await cachedForecast(place, at + 3 * 3_600_000, fetcher as unknown as typeof fetch);
    expect(fetcher).toHaveBeenCalledTimes(2);
  });
});
