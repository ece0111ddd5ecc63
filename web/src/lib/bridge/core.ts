// STUB — placeholder until the real page-side transport lands in this file.
// It has the transport's export names so that the wrappers build and can be
// mocked in tests; every call fails with "bridge not available".

export type EventTarget =
  | { kind: 'Any' }
  | { kind: 'AnyLabel'; label: string }
  | { kind: 'Window'; label: string };

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

const unavailable = (): never => {
  throw new Error('bridge not available');
};

export function invoke(
  _cmd: string,
  _args?: Record<string, unknown>,
  _options?: unknown,
): Promise<unknown> {
  return Promise.reject('bridge not available');
}

export function transformCallback(_fn?: (payload: unknown) => void, _once?: boolean): number {
  return unavailable();
}

export class Channel<T = unknown> {
  id = 0;
  onmessage: (message: T) => void;
  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    unavailable();
  }
}

export function listen<T = unknown>(
  _event: string,
  _handler: (event: BridgeEvent<T>) => void,
  _options?: { target?: string },
): Promise<UnlistenFn> {
  return Promise.reject('bridge not available');
}

export interface CurrentWindow {
  label: string;
  close(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  onResized(handler: (event: BridgeEvent<unknown>) => void): Promise<UnlistenFn>;
}

export function getCurrentWindow(): CurrentWindow {
  return unavailable();
}
