import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent } from '../../lib/bridge/framework';

const bridge = vi.hoisted(() => ({
  onEvent: undefined as undefined | ((event: DownloadEvent) => void),
  download: undefined as undefined | { resolve: () => void; reject: (error: unknown) => void },
  check: vi.fn(),
  startDragging: vi.fn(async () => {}),
}));

vi.mock('../../lib/bridge/framework', () => ({
  check: bridge.check,
  relaunch: vi.fn(() => new Promise(() => {})),
}));
vi.mock('../../lib/bridge/commands', () => ({
  splashLog: vi.fn(async () => null),
  splashDone: vi.fn(async () => null),
  shutdownDownloadService: vi.fn(async () => null),
}));
vi.mock('../../lib/bridge/core', () => ({
  getCurrentWindow: () => ({ label: 'splash', startDragging: bridge.startDragging }),
}));

import SplashApp from './SplashApp.svelte';

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  flushSync();
};
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);

let instance: Record<string, unknown> | undefined;
beforeEach(() => {
  vi.useFakeTimers(); // the flow's safety and error timers must not outlive a test
  document.body.innerHTML = '';
  vi.spyOn(console, 'log').mockImplementation(() => {});
  bridge.check.mockReset().mockResolvedValue({
    version: '2.1.0',
    downloadAndInstall: (onEvent: (event: DownloadEvent) => void) => {
      bridge.onEvent = onEvent;
      return new Promise<void>((resolve, reject) => (bridge.download = { resolve, reject }));
    },
  });
});
afterEach(() => {
  if (instance) unmount(instance);
  instance = undefined;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function render() {
  instance = mount(SplashApp, { target: document.body });
  flushSync();
}

const send = async (...events: DownloadEvent[]) => {
  events.forEach((event) => bridge.onEvent!(event));
  await settle();
};

describe('SplashApp', () => {
  it('shows the logo, the product name and the checking line inside a drag region', () => {
    bridge.check.mockReturnValue(new Promise(() => {}));
    render();
    const main = $('main.splash')!;
    expect(main.hasAttribute('data-drag-region')).toBe(true);
    const logo = $<HTMLImageElement>('img.logo')!;
    expect([logo.getAttribute('width'), logo.getAttribute('height')]).toEqual(['88', '88']);
    expect(logo.getAttribute('src')).toContain('logo_load');
    expect($('h1')!.textContent).toBe('Velkarune Launcher');
    expect($('.status')!.textContent).toBe('Checking for updates…');
    expect($('[role="progressbar"]')).toBeNull();
  });

  it('draws an indeterminate bar until the size is known, then the percent', async () => {
    render();
    await settle();
    expect($('.status')!.textContent).toBe('Downloading update v2.1.0…');
    const track = $('[role="progressbar"]')!;
    expect(track.getAttribute('aria-label')).toBe('Update download progress');
    expect([track.getAttribute('aria-valuemin'), track.getAttribute('aria-valuemax')]).toEqual(['0', '100']);
    expect(track.hasAttribute('aria-valuenow')).toBe(false);
    expect($('.bar.indeterminate')).not.toBeNull();
    expect($('.percent')).toBeNull();

    await send({ event: 'Started', data: { contentLength: 2_000 } }, { event: 'Progress', data: { chunkLength: 500 } });
    expect($('[role="progressbar"]')!.getAttribute('aria-valuenow')).toBe('25');
    expect($<HTMLElement>('.bar.determinate')!.style.width).toBe('25%');
    expect($('.bar.indeterminate')).toBeNull();
    expect($('.percent')!.textContent).toBe('25%');

    await send({ event: 'Finished' });
    expect($('.status')!.textContent).toBe('Installing update, restarting…');
    expect($('[role="progressbar"]')).toBeNull();
  });

  it('marks the status line as an error when the update fails', async () => {
    render();
    await settle();
    bridge.download!.reject('signature verification failed');
    await settle();
    const status = $('.status')!;
    expect(status.textContent).toBe('Update failed: signature verification failed');
    expect(status.classList.contains('error')).toBe(true);
    expect($('[role="progressbar"]')).toBeNull();
  });
});
