import { flushSync, mount, unmount, createRawSnippet } from 'svelte';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const win = vi.hoisted(() => ({
  maximized: false,
  resize: undefined as undefined | (() => void),
  unlisten: vi.fn(),
  close: vi.fn(async () => {}),
  startDragging: vi.fn(async () => {}),
  minimize: vi.fn(async () => {}),
  toggleMaximize: vi.fn(async () => {}),
  isMaximized: vi.fn(async () => false),
}));

vi.mock('../bridge/core', () => ({
  getCurrentWindow: () => ({
    label: 'main',
    close: win.close,
    minimize: win.minimize,
    toggleMaximize: win.toggleMaximize,
    isMaximized: win.isMaximized,
    startDragging: win.startDragging,
    onResized: async (handler: () => void) => {
      win.resize = handler;
      return win.unlisten;
    },
  }),
}));

import WindowControls from './WindowControls.svelte';
import ConfirmDialog from './ConfirmDialog.svelte';
import Button from './Button.svelte';
import Checkbox from './Checkbox.svelte';
import { blockReloadAndDevtoolsKeys } from '../blockKeys';
import { portal } from '../portal';
import { dragRegion } from '../dragRegion';
import ToastContainer from './ToastContainer.svelte';
import { toastStore } from '../stores/toast';

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  flushSync();
};

let mounted: Record<string, unknown>[] = [];
function render<P extends Record<string, unknown>>(component: unknown, props: P) {
  const instance = mount(component as never, { target: document.body, props: props as never });
  mounted.push(instance);
  flushSync();
  return instance;
}

beforeEach(() => {
  document.body.innerHTML = '';
  win.isMaximized.mockReset().mockResolvedValue(false);
  win.close.mockClear();
  win.unlisten.mockClear();
});
afterEach(() => {
  for (const instance of mounted) unmount(instance);
  mounted = [];
});

const byName = (name: string) => document.querySelector<HTMLElement>(`[aria-label="${name}"]`);

describe('WindowControls', () => {
  it('follows maximize by other means through the resize event and stops listening when removed', async () => {
    const instance = render(WindowControls, {});
    await settle();
    expect(byName('Maximize')).not.toBeNull();
    win.isMaximized.mockResolvedValue(true);
    win.resize!();
    await settle();
    expect(byName('Restore')).not.toBeNull();
    expect(byName('Maximize')).toBeNull();
    unmount(instance);
    mounted = [];
    expect(win.unlisten).toHaveBeenCalledTimes(1);
  });

  it('keeps the previous answer when the question fails, with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    win.isMaximized.mockResolvedValueOnce(true).mockRejectedValueOnce('gone');
    render(WindowControls, {});
    await settle();
    win.resize!();
    await settle();
    expect(byName('Restore')).not.toBeNull();
    expect(warn).toHaveBeenCalledWith('[WindowControls] isMaximized failed', 'gone');
    warn.mockRestore();
  });

  it('close calls onClose instead of closing; without it the window closes; a failure is logged', async () => {
    const onClose = vi.fn();
    render(WindowControls, { showMinimize: false, showMaximize: false, onClose });
    expect(byName('Minimize')).toBeNull();
    byName('Close')!.click();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(win.close).not.toHaveBeenCalled();

    document.body.innerHTML = '';
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    win.close.mockRejectedValueOnce('denied');
    render(WindowControls, {});
    byName('Close')!.click();
    await settle();
    expect(win.close).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[WindowControls] win.close failed', 'denied');
    warn.mockRestore();
  });
});

describe('ConfirmDialog', () => {
  it('shows nothing while closed; Escape with two open dialogs cancels both', () => {
    const first = vi.fn();
    const second = vi.fn();
    const closed = vi.fn();
    render(ConfirmDialog, { open: false, title: 'Hidden', onCancel: closed });
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    render(ConfirmDialog, {
      open: true,
      title: 'One',
      message: 'm',
      confirmText: 'Yes',
      cancelText: 'No',
      onCancel: first,
    });
    render(ConfirmDialog, {
      open: true,
      title: 'Two',
      message: 'm',
      confirmText: 'Yes',
      cancelText: 'No',
      onCancel: second,
    });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);
    expect(closed).not.toHaveBeenCalled();
  });

  it('lies at the end of the body, labelled by its heading; overlay and buttons act; clicks stay inside', () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const pageClick = vi.fn();
    const host = document.createElement('main');
    document.body.appendChild(host);
    host.addEventListener('click', pageClick);
    const instance = mount(ConfirmDialog as never, {
      target: host,
      props: {
        open: true,
        title: 'Uninstall?',
        message: 'Sure?',
        confirmText: 'Uninstall',
        cancelText: 'Cancel',
        danger: true,
        onConfirm,
        onCancel,
      } as never,
    });
    mounted.push(instance);
    flushSync();
    const dialog = document.querySelector<HTMLElement>('[role="dialog"]')!;
    expect(dialog.parentElement).toBe(document.body);
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)!.textContent).toBe('Uninstall?');
    expect(dialog.querySelector('p')!.textContent).toBe('Sure?');
    expect(dialog.querySelector('.confirm-ok')!.classList.contains('danger')).toBe(true);
    (dialog.querySelector('.confirm-ok') as HTMLElement).click();
    byName('Cancel')!.click(); // the overlay carries the cancel text as its name
    (dialog.querySelector('.confirm-cancel') as HTMLElement).click();
    byName('Close')!.click();
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(3);
    expect(pageClick).not.toHaveBeenCalled();
  });

  it('renders a body block in place of the message', () => {
    const body = createRawSnippet(() => ({ render: () => '<div class="custom">Custom body</div>' }));
    render(ConfirmDialog, { open: true, title: 'T', message: 'ignored', body });
    expect(document.querySelector('.custom')!.textContent).toBe('Custom body');
    expect(document.body.textContent).not.toContain('ignored');
  });
});

describe('Button and Checkbox', () => {
  it('a loading button cannot be pressed even when not disabled', () => {
    const onclick = vi.fn();
    render(Button, { loading: true, disabled: false, onclick, 'aria-label': 'Go' });
    const button = byName('Go') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.querySelector('.btn-spinner')).not.toBeNull();
    button.click();
    expect(onclick).not.toHaveBeenCalled();
  });

  it('a checkbox change updates the state, then calls onchange with it', () => {
    const onchange = vi.fn();
    render(Checkbox, { label: 'Also delete', onchange });
    const input = document.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    input.click();
    flushSync();
    expect(onchange).toHaveBeenCalledWith(true);
    expect(document.querySelector('.box svg')).not.toBeNull();
  });
});

describe('blockReloadAndDevtoolsKeys', () => {
  const target = new EventTarget() as unknown as Window;
  blockReloadAndDevtoolsKeys(target);
  const press = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { cancelable: true, ...init });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it.each([
    ['F5', {}, true],
    ['F12', {}, true],
    ['r', { ctrlKey: true }, true],
    ['R', { ctrlKey: true, shiftKey: true }, true],
    ['r', { metaKey: true }, true],
    ['I', { ctrlKey: true, shiftKey: true }, true],
    ['i', { ctrlKey: true, shiftKey: true }, true],
    ['I', { metaKey: true, shiftKey: true }, true],
    ['J', { ctrlKey: true, shiftKey: true }, true],
    ['C', { ctrlKey: true, shiftKey: true }, true],
    ['u', { ctrlKey: true }, true],
    ['U', { metaKey: true }, true],
    ['I', { shiftKey: true }, false],
    ['i', { ctrlKey: true }, false],
    ['c', { ctrlKey: true }, false],
    ['r', {}, false],
    ['F4', {}, false],
    ['Escape', {}, false],
  ])('%s %j blocked=%s', (key, modifiers, blocked) => {
    expect(press({ key, ...modifiers })).toBe(blocked);
  });

  it('suppresses the context menu', () => {
    const event = new MouseEvent('contextmenu', { cancelable: true });
    target.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('portal', () => {
  it('moves to the body, a target or a selector; follows a new target; leaves when removed', () => {
    const node = document.createElement('div');
    const holder = document.createElement('section');
    holder.id = 'holder';
    document.body.append(holder, document.createElement('footer'));
    const action = portal(node);
    expect(document.body.lastElementChild).toBe(node);
    action.update('#holder');
    expect(node.parentElement).toBe(holder);
    action.destroy();
    expect(node.isConnected).toBe(false);
    expect(() => portal(document.createElement('div'), '#missing')).toThrow('portal: target "#missing" not found');
  });
});

describe('toasts on screen', () => {
  // happy-dom's animations reject when cancelled; the toasts only need theirs to finish.
  const realAnimate = Element.prototype.animate;
  beforeAll(() => {
    Element.prototype.animate = function () {
      const animation = { onfinish: null as null | (() => void), currentTime: 0, effect: null, cancel() {} };
      queueMicrotask(() => animation.onfinish?.());
      return animation as unknown as Animation;
    };
  });
  afterAll(() => {
    Element.prototype.animate = realAnimate;
  });
  afterEach(() => {
    for (const toast of [...currentToasts()]) toastStore.dismiss(toast.id);
  });
  let list: { id: string }[] = [];
  const currentToasts = () => list;
  toastStore.subscribe((value) => (list = value));

  it('oldest on top; a toast of duration 0 has no progress bar; click, Enter and the close button dismiss', () => {
    render(ToastContainer, {});
    toastStore.error('sticky', 0);
    toastStore.success('timed');
    toastStore.info('third');
    flushSync();
    const boxes = () => [...document.querySelectorAll<HTMLElement>('[role="status"]')];
    expect(boxes().map((b) => b.querySelector('.message')!.textContent)).toEqual(['sticky', 'timed', 'third']);
    expect(boxes()[0].querySelector('.progress')).toBeNull();
    expect(boxes()[1].querySelector<HTMLElement>('.progress')!.style.animationDuration).toBe('3000ms');
    expect(document.querySelector('[aria-live="polite"]')).not.toBeNull();

    boxes()[0].click();
    flushSync();
    expect(list.map((t) => (t as { message?: string }).message)).toEqual(['timed', 'third']);
    boxes()
      .find((b) => b.textContent!.includes('third'))!
      .querySelector<HTMLElement>('[aria-label="Close"]')!
      .click();
    flushSync();
    expect(list.map((t) => (t as { message?: string }).message)).toEqual(['timed']);
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    boxes()
      .find((b) => b.textContent!.includes('timed'))!
      .dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(true);
    expect(list).toEqual([]);
  });
});

describe('dragRegion', () => {
  it('starts a window move from the region itself, not from buttons, no-drag parts or other buttons of the mouse', () => {
    document.body.innerHTML =
      '<header><span class="title">T</span><div class="no-drag"><span class="inner">x</span></div><button>b</button></header>';
    const header = document.querySelector('header')!;
    const action = dragRegion(header);
    const press = (selector: string, init: MouseEventInit = {}) =>
      document
        .querySelector(selector)!
        .dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1, ...init }));
    win.startDragging.mockClear();
    press('.title');
    press('header');
    press('.inner');
    press('button');
    press('.title', { button: 2 });
    press('.title', { detail: 2 });
    expect(win.startDragging).toHaveBeenCalledTimes(2);
    expect(header.hasAttribute('data-drag-region')).toBe(true);
    action.destroy();
    press('.title');
    expect(win.startDragging).toHaveBeenCalledTimes(2);
  });
});
