// What the built page offers on its window when sessionStorage
// "qvl-test-hooks" is "1" (see src/testhooks/transport.ts), and what the tests
// keep there themselves.
export {};

declare global {
  interface Window {
    __quorvel?: {
      invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
      invokeRaw<T = unknown>(
        command: string,
        bytes: ArrayBuffer | ArrayBufferView | Blob,
        headers?: Record<string, string>,
      ): Promise<T>;
      listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
    };
    __cspViolations?: string[];
    __received?: Record<string, unknown[]>;
    __unlisten?: Record<string, () => void>;
  }
}
