/**
 * The part of OData's $filter that the fake OData services understand:
 * "eq", contains() (v4) and substringof() (v2) joined by "and" and "or"
 * (left to right, parentheses group), over quoted strings with doubled
 * quotes, numbers and GUIDs, compared without regard to case. Anything else
 * throws, so a fake answers it with its 400.
 */
import type { Row } from './fakeVendor.ts';

type Token = { kind: 'word' | 'string' | 'open' | 'close' | 'comma'; text: string };

function tokens(filter: string): Token[] {
  const out: Token[] = [];
  for (let i = 0; i < filter.length; ) {
    const c = filter[i]!;
    if (c === ' ') i++;
    else if (c === '(' || c === ')' || c === ',') {
      out.push({ kind: c === '(' ? 'open' : c === ')' ? 'close' : 'comma', text: c });
      i++;
    } else if (c === "'") {
      let text = '';
      for (i++; i < filter.length; i++) {
        if (filter[i] === "'" && filter[i + 1] === "'") {
          text += "'";
          i++;
        } else if (filter[i] === "'") break;
        else text += filter[i];
      }
      if (i >= filter.length) throw new Error('unterminated string');
      out.push({ kind: 'string', text });
      i++;
    } else {
      const word = /^[^ (),']+/.exec(filter.slice(i))![0];
      out.push({ kind: 'word', text: word });
      i += word.length;
    }
  }
  return out;
}

/** A $filter as a test of one record; a syntax the fake does not know throws. */
export function compileFilter(filter: string): (row: Row) => boolean {
  const list = tokens(filter);
  let at = 0;
  const next = () => list[at++] ?? { kind: 'word', text: '' };
  const expect = (kind: Token['kind']) => {
    const token = next();
    if (token.kind !== kind) throw new Error(kind + ' expected');
    return token;
  };
  const term = (): ((row: Row) => boolean) => {
    const first = next();
    if (first.kind === 'open') {
      const inner = expression();
      expect('close');
      return inner;
    }
    if (first.text === 'contains' || first.text === 'substringof') {
      expect('open');
      // contains(Field,'text'), substringof('text',Field)
      const a = next();
      expect('comma');
      const b = next();
      expect('close');
      const [field, value] = first.text === 'contains' ? [a, b] : [b, a];
      if (value.kind !== 'string' || field.kind !== 'word') throw new Error('string expected');
      return (row) => String(row[field.text] ?? '').toLowerCase().includes(value.text.toLowerCase());
    }
    if (next().text !== 'eq') throw new Error('eq expected');
    const value = next();
    return (row) => String(row[first.text] ?? '').toLowerCase() === value.text.toLowerCase();
  };
  const expression = (): ((row: Row) => boolean) => {
    let test = term();
    while (at < list.length && list[at]!.kind !== 'close') {
      const op = next().text;
      const left = test;
      const right = term();
      if (op === 'and') test = (row) => left(row) && right(row);
      else if (op === 'or') test = (row) => left(row) || right(row);
      else throw new Error('and/or expected');
    }
    return test;
  };
  const test = expression();
  if (at < list.length) throw new Error('unexpected )');
  return test;
}
