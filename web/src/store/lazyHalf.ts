/**
 * A half of the mail engine that loads on first use: its module is fetched
 * by a dynamic import the first time a call needs it, so the start parses
 * none of it before the first screen.
 *
 * One shared load per half; a failed load rejects the calls that waited for
 * it with a German text and lets the next call try again. Calls made while
 * the half loads run once it is there, in the order they were made; a call
 * made once it is there but while earlier calls still wait joins the end of
 * that queue, so no later call ever overtakes an earlier one. After that a
 * call runs at once, as a direct call would.
 */
import { TEXT_PART_MISSING, withText } from '../core/errors.ts';


export interface LazyHalf<T> {
  /** Runs `use` on the half, after every call made before it. */
  run<R>(use: (half: T) => R): Promise<Awaited<R>>;
  /** Loads the half (once); resolves when calls run without waiting. */
  load(): Promise<T>;
}

export function lazyHalf<T>(loader: () => Promise<T>): LazyHalf<T> {
  let half: T | undefined;
  let loading: Promise<T> | undefined;
  let waiting = 0;
  const load = (): Promise<T> =>
    (loading ??= loader().then(
      (value) => (half = value),
      (err: unknown) => {
        loading = undefined;
        throw withText(new Error(TEXT_PART_MISSING, { cause: err }), TEXT_PART_MISSING);
      },
    ));
  const run = <R>(use: (value: T) => R): Promise<Awaited<R>> => {
    if (half !== undefined && waiting === 0) {
      try {
        return Promise.resolve(use(half));
      } catch (err) {
        return Promise.reject(err);
      }
    }
    waiting += 1;
    return load().then(
      (value) => {
        waiting -= 1;
        return use(value);
      },
      (err: unknown) => {
        waiting -= 1;
        throw err;
      },
    ) as Promise<Awaited<R>>;
  };
  return { run, load };
}

type AsyncKeys<T> = { [K in keyof T]: T[K] extends (...args: never[]) => Promise<unknown> ? K : never }[keyof T];

/** An object whose named methods call the half's methods of the same names through `run`. */
export function deferredMethods<T, K extends AsyncKeys<T>>(half: LazyHalf<T>, names: readonly K[]): Pick<T, K> {
  const out: Partial<Record<K, unknown>> = {};
  for (const name of names) {
    out[name] = (...args: unknown[]) =>
      half.run((value) => (value[name] as (...a: unknown[]) => Promise<unknown>).apply(value, args));
  }
  return out as Pick<T, K>;
}
