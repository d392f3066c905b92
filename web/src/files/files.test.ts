import { describe, expect, it } from 'vitest';
import { canViewInApp, extensionBadge, normalizeContentType, windowType } from './files.ts';

describe('normalizeContentType', () => {
  it.each([
    ['application/octet-stream', 'SCAN.PDF', 'application/pdf'],
    ['Application/PDF; name="a.pdf"', 'a', 'application/pdf'],
    ['', 'bild.JPG', 'image/jpeg'],
    ['binary/octet-stream', 'unbekannt.xyz', 'binary/octet-stream'],
    ['', 'unbekannt', 'application/octet-stream'],
    ['audio/x-wav', 'a.wav', 'audio/wav'],
    ['audio/mp3', 'a', 'audio/mpeg'],
    ['audio/x-m4a', 'a', 'audio/mp4'],
    ['audio/opus', 'a', 'audio/ogg'],
    ['text/html', 'a.pdf', 'text/html'],
  ])('%s + %s → %s', (type, name, want) => {
    expect(normalizeContentType(type, name)).toBe(want);
  });
});

describe('what the app shows itself and what a new window may show', () => {
  it.each([
    { type: 'application/octet-stream', name: 'Rechnung.PDF', view: true, window: 'application/pdf' },
    { type: 'image/png', name: 'a.png', view: true, window: 'image/png' },
    { type: 'audio/mpeg3', name: 'a.mp3', view: true, window: 'audio/mpeg' },
    { type: 'application/octet-stream', name: 'factur-x.xml', view: true, window: 'text/plain;charset=utf-8' },
    { type: 'text/xml', name: 'a', view: true, window: 'text/plain;charset=utf-8' },
    { type: 'text/html', name: 'brief.html', view: false, window: undefined },
    { type: 'image/svg+xml', name: 'logo.svg', view: false, window: undefined },
    { type: 'application/xhtml+xml', name: 'a.xhtml', view: false, window: undefined },
    { type: 'application/x-msdownload', name: 'setup.exe', view: false, window: undefined },
  ])('$name ($type)', ({ type, name, view, window }) => {
    expect(canViewInApp(type, name)).toBe(view);
    expect(windowType(type, name)).toBe(window);
  });
});

it.each([
  ['Vertrag.docx', 'DOCX'],
  ['daten.backup', 'DATEI'],
  ['README', 'DATEI'],
])('badge of %s is %s', (name, want) => {
  expect(extensionBadge(name)).toBe(want);
});
