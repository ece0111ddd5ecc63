import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Channel, getCurrentWindow, invoke, listen, RESIZED_EVENT, transformCallback } from './core';
import * as framework from './framework';

// A stand-in for the injected transport: records each call as it would travel (JSON text, so
// undefined keys vanish and channels become their text form) and lets the test answer.
class FakeBridge {
  calls: { cmd: string; args: any }[] = [];
  callbacks = new Map<number, (value: any) => void>();
  answers = new Map<string, (args: any) => unknown>();
  next = 1;
  label = 'main';

  transformCallback = (fn?: (value: any) => void, _once?: boolean) => {
    const id = this.next++;
    this.callbacks.set(id, fn ?? (() => {}));
    return id;
  };
  unregisterCallback = (id: number) => {
    this.callbacks.delete(id);
  };
  invoke = (cmd: string, args: unknown = {}) => {
    const wire = JSON.parse(JSON.stringify(args));
    this.calls.push({ cmd, args: wire });
    const answer = this.answers.get(cmd);
    return answer ? Promise.resolve().then(() => answer(wire)) : Promise.resolve(null);
  };
  deliver(id: number, value: unknown) {
    this.callbacks.get(id)?.(value);
  }
}

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge();
  window.__VELKARUNE_BRIDGE__ = bridge;
});
afterEach(() => {
  delete window.__VELKARUNE_BRIDGE__;
});

describe('invoke', () => {
  it('sends undefined arguments as absent and null as null', async () => {
    await invoke('cancel_install', { gameId: 3, deleteFiles: undefined, variant: null });
    expect(bridge.calls).toEqual([{ cmd: 'cancel_install', args: { gameId: 3, variant: null } }]);
  });

  it('rejects with a plain text when the page has no bridge', async () => {
    delete window.__VELKARUNE_BRIDGE__;
    await expect(invoke('get_session')).rejects.toBe('the launcher bridge is not present in this page');
  });
});

describe('listen', () => {
  it('subscribes with the default target and hands events to the handler until unsubscribed', async () => {
    bridge.answers.set('plugin:event|listen', () => 41);
    const seen: unknown[] = [];
    const unlisten = await listen('installs:changed', (e) => seen.push(e.payload));
    const { handler, ...rest } = bridge.calls[0].args;
    expect(bridge.calls[0].cmd).toBe('plugin:event|listen');
    expect(rest).toEqual({ event: 'installs:changed', target: { kind: 'Any' } });

    bridge.deliver(handler, { event: 'installs:changed', id: 41, payload: 1 });
    unlisten();
    bridge.deliver(handler, { event: 'installs:changed', id: 41, payload: 2 });
    expect(seen).toEqual([1]);
    expect(bridge.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'installs:changed', eventId: 41 } });
  });

  it('names a label target as AnyLabel', async () => {
    await listen('x', () => {}, { target: 'settings' });
    expect(bridge.calls[0].args.target).toEqual({ kind: 'AnyLabel', label: 'settings' });
  });

  it('drops the handler when the subscription is refused', async () => {
    bridge.answers.set('plugin:event|listen', () => {
      throw 'Command plugin:event|listen not allowed by ACL';
    });
    await expect(listen('x', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(bridge.callbacks.size).toBe(0);
  });
});

describe('Channel', () => {
  it('restores the order of messages and ends once every message arrived', () => {
    const seen: string[] = [];
    const channel = new Channel<string>((m) => seen.push(m));
    const send = (record: object) => bridge.deliver(channel.id, record);
    send({ index: 2, message: 'c' });
    send({ index: 3, end: true });
    send({ index: 0, message: 'a' });
    expect(seen).toEqual(['a']);
    expect(bridge.callbacks.has(channel.id)).toBe(true);
    send({ index: 1, message: 'b' });
    expect(seen).toEqual(['a', 'b', 'c']);
    expect(bridge.callbacks.has(channel.id)).toBe(false);
  });

  it('travels as its callback id text', () => {
    const channel = new Channel();
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
    expect(typeof transformCallback(() => {})).toBe('number');
  });
});

describe('getCurrentWindow', () => {
  it('sends the window operations with the page window label', async () => {
    bridge.label = 'settings';
    bridge.answers.set('plugin:window|is_maximized', () => true);
    const win = getCurrentWindow();
    await win.close();
    await win.minimize();
    await win.toggleMaximize();
    expect(await win.isMaximized()).toBe(true);
    await win.onResized(() => {});
    expect(bridge.calls.map((c) => c.cmd)).toEqual([
      'plugin:window|close',
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|is_maximized',
      'plugin:event|listen',
    ]);
    expect(bridge.calls[0].args).toEqual({ label: 'settings' });
    expect(bridge.calls[4].args.event).toBe(RESIZED_EVENT);
    expect(bridge.calls[4].args.target).toEqual({ kind: 'Window', label: 'settings' });
  });
});

describe('framework calls', () => {
  it.each([
    ['relaunch', () => framework.relaunch(), 'plugin:process|restart', {}],
    ['open', () => framework.open('https://example.org/'), 'plugin:shell|open', { path: 'https://example.org/' }],
    [
      'open dialog',
      () =>
        framework.openDialog({
          directory: false,
          multiple: false,
          title: 'Pick',
          filters: [{ name: 'Executable', extensions: ['exe'] }],
        }),
      'plugin:dialog|open',
      {
        options: {
          directory: false,
          multiple: false,
          title: 'Pick',
          filters: [{ name: 'Executable', extensions: ['exe'] }],
        },
      },
    ],
    [
      'save dialog',
      () => framework.saveDialog({ defaultPath: '/d/a.zip' }),
      'plugin:dialog|save',
      { options: { defaultPath: '/d/a.zip' } },
    ],
    ['local data', () => framework.appLocalDataDir(), 'plugin:path|resolve_directory', { directory: 15 }],
    ['desktop', () => framework.desktopDir(), 'plugin:path|resolve_directory', { directory: 18 }],
    ['join', () => framework.join('a', 'b'), 'plugin:path|join', { paths: ['a', 'b'] }],
    ['basename', () => framework.basename('/a/b'), 'plugin:path|basename', { path: '/a/b' }],
    ['version', () => framework.getVersion(), 'plugin:app|version', {}],
    ['update check', () => framework.check(), 'plugin:updater|check', {}],
  ])('%s', async (_name, call, cmd, args) => {
    await call();
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });

  it('downloads an offered update through a channel', async () => {
    bridge.answers.set('plugin:updater|check', () => ({
      rid: 7,
      currentVersion: '2.0.1',
      version: '2.0.2',
      rawJson: {},
    }));
    const update = await framework.check();
    expect(update?.version).toBe('2.0.2');
    const events: unknown[] = [];
    await update!.downloadAndInstall((e) => events.push(e));
    const { onEvent, rid } = bridge.calls[1].args;
    expect(rid).toBe(7);
    bridge.deliver(Number(String(onEvent).split(':')[1]), { index: 0, message: { event: 'Finished' } });
    expect(events).toEqual([{ event: 'Finished' }]);
  });
});
