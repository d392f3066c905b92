import { describe, expect, it } from 'vitest';
import { sharedFileHtml } from './LargeFileOffer.tsx';

describe('the paragraph of a file shared as a link', () => {
  it.each([
    ['plan.pdf', 'https://cloud.example.de/s/abc', '<a href="https://cloud.example.de/s/abc">plan.pdf</a>'],
    ['<b>"A&B"</b>.zip', 'https://cloud.example.de/s/abc', '<a href="https://cloud.example.de/s/abc">bAB/b.zip</a>'],
    ['x.zip', 'https://c.example/s/a?x=1&y="2"><script>', '<a href="https://c.example/s/a?x=1&amp;y=&quot;2&quot;&gt;&lt;script&gt;">x.zip</a>'],
  ])('%j with %j', (name, link, anchor) => {
    const html = sharedFileHtml(name, 3 * 1024 * 1024, link);
    expect(html).toContain('📎 ' + anchor);
    expect(html).toMatch(/\(3(,0)? MB, Link 30 Tage gültig\)<\/p>$/);
  });
});
