import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ check: vi.fn(), relaunch: vi.fn(async () => {}), listen: vi.fn() }));
vi.mock('../../lib/bridge/framework', () => ({ check: bridge.check, relaunch: bridge.relaunch }));
vi.mock('../../lib/bridge/core', async (original) => ({ ...(await original<object>()), listen: bridge.listen }));

import { buildGames, catalog } from '../../lib/games';
import { archivedGames, contentVersion, liveCount, versionLabel } from './homeModel';
import { decodeHtmlEntities, inertNewsBody, linkAddress } from './news';
import { subscribeWindowEvents } from './startup';
import { createUpdaterStore, releaseNoteLines } from './updater';

const games = buildGames(catalog, (path) => path);
const game = (id: number) => games.find((g) => g.id === id)!;

describe('home view', () => {
  it('lists installed games first, then the newest; the featured game is not archived', () => {
    const installed = new Set([2, 5]);
    expect(archivedGames(games, (id) => installed.has(id)).map((g) => g.id)).toEqual([5, 2, 8, 7, 6, 4, 3, 1]);
    expect(
      archivedGames(
        games.filter((g) => g.id !== 9),
        () => false,
      ),
    ).toHaveLength(8);
  });

  it('reads versions, seasons and the live count', () => {
    expect(contentVersion(game(9))).toBe('11.1.5');
    expect(contentVersion({ ...game(1), version: '3.3.5.12340' })).toBe('3.3.5');
    expect(contentVersion({ ...game(1), version: '1.12' })).toBe('1.12');
    expect(versionLabel('11.1.5.61265', 'Patch:', 'Build:')).toBe('Patch: 11.1.5 Build: 61265');
    expect(versionLabel('11.1.5', 'Patch:', 'Build:')).toBe('Patch: 11.1.5');
    expect(liveCount(game(9), undefined)).toBeNull();
    expect(liveCount(game(9), [{ id: 3, players_online: 7 }])).toBeNull(); // none of its realms: hidden, not 0
    expect(
      liveCount(game(5), [
        { id: 12, players_online: 1 },
        { id: 16, players_online: 2 },
        { id: 3, players_online: 9 },
      ]),
    ).toBe(3);
  });
});

describe('news', () => {
  it('decodes character references without interpreting markup', () => {
    expect(decodeHtmlEntities('Fish &amp; chips &#39;n&#39; more')).toBe("Fish & chips 'n' more");
    expect(decodeHtmlEntities('&lt;b&gt;bold&lt;/b&gt;')).toBe('<b>bold</b>');
    expect(decodeHtmlEntities('plain <b>text</b>')).toBe('plain <b>text</b>');
    expect(decodeHtmlEntities(null)).toBe('');
  });

  it('takes out of a body whatever could navigate, submit or load a page', () => {
    const body = inertNewsBody(
      '<p>a <a href="https://x.example" target="_top">link</a></p><form action="/x"><button formaction="/y">b</button></form>' +
        '<meta http-equiv="refresh" content="0;url=/x"><iframe src="/src/windows/login/login.html"></iframe><base href="/evil/">' +
        '<script>alert(1)</script><img src="https://x.example/i.png" onerror="alert(2)">',
    );
    expect(body).toBe(
      '<p>a <a href="https://x.example">link</a></p><img src="https://x.example/i.png" onerror="alert(2)">',
    );
    document.body.innerHTML =
      '<a href="https://x.example/n"><span id="inner">t</span></a><svg><a href="https://x.example/s"><text id="svg-text">s</text></a></svg>';
    expect(linkAddress(document.getElementById('inner'))?.href).toBe('https://x.example/n');
    expect(linkAddress(document.getElementById('svg-text'))?.href).toBe('https://x.example/s');
    expect(linkAddress(document.body)).toBeNull();
  });
});

describe('window events', () => {
  it('logs a refused subscription and goes on with the rest, the close dialog included', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.listen.mockImplementation(async (event: string) => {
      if (event === 'install:opened') throw 'listen refused';
      return () => {};
    });
    const stops = await subscribeWindowEvents({ setLocked: () => {}, showCloseDialog: () => {} });
    expect(bridge.listen.mock.calls.map(([event]) => event)).toEqual([
      'locate:opened',
      'locate:closed',
      'install:opened',
      'install:closed',
      'settings:opened',
      'settings:closed',
      'close-dialog:show',
    ]);
    expect(stops).toHaveLength(6);
    expect(console.error).toHaveBeenCalledWith('[MainApp] subscribe install:opened failed', 'listen refused');
  });
});

describe('updater store', () => {
  beforeEach(() => {
    bridge.check.mockReset();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it.each([
    ['- one\n* two', ['one', 'two']],
    ['- one\ntwo', ['- one', 'two']],
    ['  \r\n- one \r\n\n', ['one']],
    ['', []],
    [null, []],
  ])('notes %j become %j', (notes, lines) => expect(releaseNoteLines(notes)).toEqual(lines));

  it('silent checks leave no trace; interactive ones report; Later hides and the menu reopens', async () => {
    const store = createUpdaterStore();
    bridge.check.mockResolvedValueOnce(null).mockResolvedValueOnce(null).mockRejectedValueOnce(new Error('offline'));
    await store.checkSilent();
    expect(get(store)).toEqual({ kind: 'idle' });
    await store.checkInteractive();
    expect(get(store)).toEqual({ kind: 'no-update' });
    store.dismiss();
    await store.checkInteractive();
    expect(get(store)).toEqual({ kind: 'error', message: 'offline' });
    store.dismiss();

    const handle = { version: '2.1.0', body: '- x', downloadAndInstall: vi.fn() };
    bridge.check.mockResolvedValueOnce(handle);
    await store.checkSilent();
    expect(get(store)).toMatchObject({ kind: 'available', info: { version: '2.1.0', notes: '- x' } });
    store.dismiss();
    expect(get(store).kind).toBe('available-hidden');
    store.reopen();
    expect(get(store).kind).toBe('available');
  });

  it('counts the progress, restarts after the install and shows a failure', async () => {
    const store = createUpdaterStore();
    const seen: unknown[] = [];
    const handle = {
      version: '2.1.0',
      downloadAndInstall: vi.fn(async (onEvent: (event: unknown) => void) => {
        onEvent({ event: 'Started', data: {} });
        onEvent({ event: 'Progress', data: { chunkLength: 10 } });
        seen.push(get(store));
        onEvent({ event: 'Progress', data: { chunkLength: 5 } });
        onEvent({ event: 'Finished' });
        seen.push(get(store));
      }),
    };
    bridge.check.mockResolvedValue(handle);
    await store.checkInteractive();
    await store.installAndRelaunch();
    expect(seen).toEqual([
      { kind: 'downloading', downloaded: 10, total: null },
      { kind: 'downloading', downloaded: 15, total: null },
    ]);
    expect(bridge.relaunch).toHaveBeenCalledTimes(1);

    const failing = createUpdaterStore();
    bridge.relaunch.mockRejectedValueOnce(new Error('restart refused'));
    await failing.checkInteractive();
    await failing.installAndRelaunch();
    expect(get(failing)).toEqual({ kind: 'error', message: 'restart refused' });
    expect(console.error).toHaveBeenCalledWith('[updater] install/relaunch failed:', 'restart refused');
  });
});
