// A stand-in back end for the pages: installed into the page before the app's
// scripts, it answers every call through per-test handlers, records each call
// with its exact arguments (as JSON, the way they travel) and pushes events.
import type { Page } from 'playwright-core';
import { storedFields, storedSettings } from '../../../src/lib/stores/settingTable';

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

interface Listener {
  event: string;
  target: { kind: string; label?: string };
  handler: number;
  eventId: number;
}

// Thrown by a handler to reject the call with exactly this value.
export class Rejection {
  constructor(readonly value: unknown) {}
}

export const appError = (code: string, message: string, errorId: number | null = null) =>
  new Rejection({ code, message, errorId });

export function settingsAnswers(locale = 'en'): Record<string, Handler> {
  const values: Record<string, unknown> = {};
  for (const field of storedFields) values[storedSettings[field].getter] = storedSettings[field].initial;
  values[storedSettings.locale.getter] = locale;
  return Object.fromEntries(Object.entries(values).map(([cmd, value]) => [cmd, () => value]));
}

// Runs in the page, before any of its scripts; in its top frame only, as the launcher injects its
// bridge (a frame of the page, the CAPTCHA's, gets none).
function pageSide(label: string) {
  if (window !== window.top) return;
  const callbacks = new Map<number, { fn: (payload: unknown) => void; once: boolean }>();
  let nextId = 1;
  const w = window as unknown as Record<string, unknown>;
  w.__VELKARUNE_BRIDGE__ = {
    label,
    transformCallback(fn: (payload: unknown) => void, once = false) {
      const id = nextId++;
      callbacks.set(id, { fn: fn ?? (() => {}), once });
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
    async invoke(cmd: string, args?: unknown) {
      const wire = args === undefined ? {} : JSON.parse(JSON.stringify(args));
      const answer = (await (w.__vkBackend as (c: string, a: unknown) => Promise<{ ok?: unknown; err?: unknown }>)(cmd, wire));
      if ('err' in answer) throw answer.err;
      return answer.ok ?? null;
    },
  };
  w.__vkDeliver = (id: number, payload: unknown) => {
    const callback = callbacks.get(id);
    if (!callback) return false;
    if (callback.once) callbacks.delete(id);
    callback.fn(payload);
    return true;
  };
}

export class StubBackend {
  readonly calls: RecordedCall[] = [];
  // Calls that came from a frame of the page rather than its top document: refused unanswered.
  readonly fromFrames: RecordedCall[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners: Listener[] = [];
  private fallback: ((cmd: string, args: Record<string, unknown>) => Promise<unknown>) | undefined;
  private readonly refusedEvents = new Set<string>();
  private nextEventId = 1;

  constructor(private readonly page: Page) {}

  async install(label: string, handlers: Record<string, Handler> = {}): Promise<this> {
    for (const [cmd, handler] of Object.entries(handlers)) this.handle(cmd, handler);
    await this.page.exposeBinding('__vkBackend', ({ frame }, cmd: string, args: Record<string, unknown>) => {
      if (frame !== this.page.mainFrame()) {
        this.fromFrames.push({ cmd, args });
        return { err: 'not the page' };
      }
      return this.answer(cmd, args);
    });
    await this.page.addInitScript(pageSide, label);
    return this;
  }

  // Calls without a handler of their own go here (the real back end) instead of being refused.
  forwardTo(fallback: (cmd: string, args: Record<string, unknown>) => Promise<unknown>): this {
    this.fallback = fallback;
    return this;
  }

  handle(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  // Subscriptions to this event are refused with a plain text, as the bridge refuses a call.
  refuseListen(event: string): this {
    this.refusedEvents.add(event);
    return this;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  listenersOf(event: string): Listener[] {
    return this.listenersWhere((listener) => listener.event === event);
  }

  listenersWhere(test: (listener: Listener) => boolean): Listener[] {
    return this.listeners.filter(test);
  }

  // Delivers an event to the page's subscriptions of that name (all targets).
  async emit(event: string, payload: unknown = null): Promise<number> {
    let delivered = 0;
    for (const { handler, eventId } of this.listenersOf(event)) {
      const ok = await this.page.evaluate(
        ([id, record]) => (window as unknown as { __vkDeliver: (i: number, r: unknown) => boolean }).__vkDeliver(id as number, record),
        [handler, { event, id: eventId, payload }] as const,
      );
      if (ok) delivered++;
    }
    return delivered;
  }

  private async answer(cmd: string, args: Record<string, unknown>): Promise<{ ok?: unknown; err?: unknown }> {
    this.calls.push({ cmd, args });
    if (cmd === 'plugin:event|listen') {
      if (this.refusedEvents.has(args.event as string)) return { err: `listen ${String(args.event)} refused` };
      const eventId = this.nextEventId++;
      this.listeners.push({ event: args.event as string, target: args.target as Listener['target'], handler: args.handler as number, eventId });
      return { ok: eventId };
    }
    if (cmd === 'plugin:event|unlisten') {
      const index = this.listeners.findIndex((l) => l.eventId === args.eventId);
      if (index >= 0) this.listeners.splice(index, 1);
      return { ok: null };
    }
    const fallback = this.fallback;
    const handler = this.handlers.get(cmd) ?? (fallback && !cmd.startsWith('plugin:') ? (a: Record<string, unknown>) => fallback(cmd, a) : undefined);
    // The launcher refuses an unknown command with a plain text.
    if (!handler) return { err: `command ${cmd} not found` };
    try {
      return { ok: await handler(args) };
    } catch (error) {
      return { err: error instanceof Rejection ? error.value : String(error) };
    }
  }
}
