import { describe, expect, it } from 'vitest';
import { legalBlock, legalCheck, legalForm, missingRequired } from './legal.ts';

const states = (html: string, country: 'DE' | 'AT' | 'CH') =>
  Object.fromEntries(legalCheck(html, country).items.map((i) => [i.id, `${i.state}${i.required ? '' : ' (empfohlen)'}`]));

describe('legalCheck', () => {
  it('a GmbH with seat, court and HRB but no managing director misses one item', () => {
    const html = '<p>Muster Handel GmbH<br>Sitz: Berlin · Amtsgericht Charlottenburg HRB 12345</p>';
    const result = legalCheck(html, 'DE');
    expect(result.form).toBe('GmbH');
    expect(missingRequired(result)).toBe(1);
    expect(states(html, 'DE')).toEqual({ form: 'ok', seat: 'ok', court: 'ok', number: 'ok', managers: 'missing' });
  });

  it('an Austrian signature with FN and Handelsgericht but no ATU has the UID only recommended', () => {
    const html = '<p>Alpen Bau GmbH, Sitz Wien<br>FN 123456 a, Handelsgericht Wien</p>';
    const result = legalCheck(html, 'AT');
    expect(missingRequired(result)).toBe(0);
    expect(states(html, 'AT')).toEqual({ form: 'ok', seat: 'ok', number: 'ok', court: 'ok', uid: 'missing (empfohlen)' });
  });

  it.each([
    ['only a postal address for the seat', '<p>Muster GmbH<br>Hauptstr. 1, 10115 Berlin</p>', 'DE', 'seat', 'check'],
    ['AG with board and Vorstand', '<p>Beispiel AG · Sitz Köln · AG Köln HRB 1 · Vorstand: A · Aufsichtsrat: B</p>', 'DE', 'board', 'ok'],
    ['GmbH & Co. KG needs the partner', '<p>Muster GmbH &amp; Co. KG</p>', 'DE', 'partner', 'missing'],
    ['Swiss UID', '<p>Muster AG, Zürich, CHE-123.456.789</p>', 'CH', 'uid', 'ok'],
  ] as const)('%s', (_label, html, country, id, state) => {
    expect(legalCheck(html, country).items.find((i) => i.id === id)?.state).toBe(state);
  });

  it('without a recognised form the managers are not required', () => {
    const result = legalCheck('<p>Anna Berg<br>Tel. 030 1</p>', 'DE');
    expect(result.form).toBeUndefined();
    expect(result.items.find((i) => i.id === 'managers')).toMatchObject({ required: false, hint: 'Pflicht bei GmbH und UG' });
  });

  it.each([
    ['Muster UG (haftungsbeschränkt)', 'DE', 'UG (haftungsbeschränkt)'],
    ['Muster GmbH und Co KG', 'DE', 'GmbH & Co. KG'],
    ['Sitz: AG Köln', 'DE', undefined],
    ['Meier e. Kfm.', 'DE', 'e. K.'],
    ['Huber e.U.', 'AT', 'e.U.'],
    ['Conseil Sàrl', 'CH', 'GmbH'],
  ] as const)('form of %j (%s) is %s', (text, country, form) => {
    expect(legalForm(text, country)).toBe(form);
  });
});

describe('legalBlock', () => {
  it('fills examples in brackets and escapes values', () => {
    const html = legalBlock('DE', { company: 'Muster <b>GmbH</b>', managers: 'Anna Berg' });
    expect(html).toBe(
      '<div style="font-size:11px;line-height:1.4;color:#666666">Muster &lt;b&gt;GmbH&lt;/b&gt; · Sitz: [Ort]<br>Registergericht: [Amtsgericht Ort] · [HRB 12345]<br>Geschäftsführer: Anna Berg</div>',
    );
  });
  it.each([
    ['AT', { company: 'Alpen GmbH', taxId: 'ATU12345678' }, 'Firmenbuchnummer: [FN 123456 a] · Firmenbuchgericht: [Handelsgericht Wien] · UID: ATU12345678'],
    ['CH', { seat: 'Zürich' }, '[Firma] · Zürich'],
    ['DE', { company: 'Beispiel AG' }, 'Vorstand: [Vorname Nachname]<br>Vorsitzender des Aufsichtsrats: [Vorname Nachname]'],
    ['DE', { company: 'Meier OHG' }, 'Registergericht: [Amtsgericht Ort] · [HRB 12345]</div>'],
  ] as const)('%s %o', (country, fields, part) => {
    expect(legalBlock(country, fields)).toContain(part);
  });
});
