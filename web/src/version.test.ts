// @vitest-environment node
import { expect, it } from 'vitest';
import config from '../../config/app.json';
import { appVersion } from './version.ts';

it('takes the version from the application configuration', () => {
  expect(appVersion).toBe(config.version);
  expect(appVersion).toMatch(/^\d+\.\d+\.\d+/);
});
