// The page-side transport: every call, event subscription and channel of the pages goes through
// this module. It stands on window.__VELKARUNE_BRIDGE__, which the launcher injects into each page
// before the page's own scripts run (the native side answers by calling its deliver function).
import { EVENTS, type EventPayloads } from '../generated/declaredEvents';

export type EventTarget = { kind: 'Any' } | { kind: 'AnyLabel'; label: string } | { kind: 'Window'; label: string };

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

// What the launcher injects.
export interface BridgeInternals {
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  transformCallback(fn?: (payload: any) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  label: string;
}

declare global {
  interface Window {
    __VELKARUNE_BRIDGE__?: BridgeInternals;
  }
}

function internals(): BridgeInternals {
  const bridge = typeof window === 'undefined' ? undefined : window.__VELKARUNE_BRIDGE__;
  if (!bridge) throw new Error('the launcher bridge is not present in this page');
  return bridge;
}

// Calls a command or framework operation; resolves with its result, rejects with an AppError
// record or a plain text. Arguments whose value is undefined are absent on the wire.
export function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> | Uint8Array | ArrayBuffer = {},
  options?: InvokeOptions,
): Promise<T> {
  try {
    return internals().invoke(cmd, args, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(String(error instanceof Error ? error.message : error));
  }
}

// Registers fn under a numeric id through which the native side can call it.
export function transformCallback<T = unknown>(fn?: (payload: T) => void, once = false): number {
  return internals().transformCallback(fn, once);
}

interface ChannelRecord<T> {
  index: number;
  message?: T;
  end?: boolean;
}

// A stream from the native side; messages reach onmessage in index order, whatever order they
// arrive in. The end marker unregisters the channel once every earlier message has been handed on.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #early = new Map<number, ChannelRecord<T>>();
  #endAt: number | undefined;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.id = transformCallback<ChannelRecord<T>>((record) => this.#receive(record));
  }

  #receive(record: ChannelRecord<T>): void {
    if (record.end) {
      this.#endAt = record.index;
    } else if (record.index === this.#next) {
      this.#next += 1;
      this.onmessage(record.message as T);
      for (let queued = this.#early.get(this.#next); queued; queued = this.#early.get(this.#next)) {
        this.#early.delete(this.#next);
        this.#next += 1;
        this.onmessage(queued.message as T);
      }
    } else if (record.index > this.#next) {
      this.#early.set(record.index, record);
    }
    if (this.#endAt !== undefined && this.#endAt === this.#next) internals().unregisterCallback(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

export interface ListenOptions {
  // A window label; the default (no target) hears the event wherever it is sent.
  target?: string | EventTarget;
}

function eventTarget(target: ListenOptions['target']): EventTarget {
  if (target === undefined) return { kind: 'Any' };
  if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
  return target;
}

// The events the back end declares (src/core/event_table.h, written out for the pages as
// ../generated/declaredEvents.ts), and the payload each carries: an event it does not declare
// carries unknown, so a handler reads nothing of it unchecked.
export type EventName = keyof EventPayloads;
export type EventPayload<E extends string> = E extends EventName ? EventPayloads[E] : unknown;

// Subscribes handler to an event; resolves with the function that ends the subscription.
export async function listen<E extends string>(
  event: E,
  handler: (event: BridgeEvent<EventPayload<E>>) => void,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  const callback = transformCallback(handler);
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', {
      event,
      target: eventTarget(options.target),
      handler: callback,
    });
  } catch (error) {
    internals().unregisterCallback(callback);
    throw error;
  }
  return () => {
    internals().unregisterCallback(callback);
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

export type PhysicalSize = EventPayloads['velkarune://resize'];

export interface CurrentWindow {
  label: string;
  close(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  startDragging(): Promise<void>;
  onResized(handler: (event: BridgeEvent<PhysicalSize>) => void): Promise<UnlistenFn>;
}

// The name of the native event that tells a window its new size.
export const RESIZED_EVENT = EVENTS.velkaruneResize;

// The window of the calling page.
export function getCurrentWindow(): CurrentWindow {
  const label = internals().label;
  const op =
    <T>(name: string) =>
    () =>
      invoke<T>(`plugin:window|${name}`, { label });
  return {
    label,
    close: op<void>('close'),
    minimize: op<void>('minimize'),
    toggleMaximize: op<void>('toggle_maximize'),
    isMaximized: op<boolean>('is_maximized'),
    startDragging: op<void>('start_dragging'),
    onResized: (handler) => listen(RESIZED_EVENT, handler, { target: { kind: 'Window', label } }),
  };
}
