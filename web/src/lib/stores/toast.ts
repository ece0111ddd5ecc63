// Short notices in the lower right corner; at most five, the oldest leaves first.
import { writable, type Readable } from 'svelte/store';

export type ToastType = 'success' | 'info' | 'warning' | 'error';

export interface Toast {
  id: string;
  type: ToastType;
  message: string;
  duration: number;
}

export const maxToasts = 5;

export const defaultDurations: Readonly<Record<ToastType, number>> = {
  success: 3000,
  info: 5000,
  warning: 6000,
  error: 8000,
};

export interface ToastStore extends Readable<Toast[]> {
  success(message: string, duration?: number): string;
  info(message: string, duration?: number): string;
  warning(message: string, duration?: number): string;
  error(message: string, duration?: number): string;
  dismiss(id: string): void;
}

function makeId(): string {
  return `toast-${Date.now()}-${Math.random().toString(36).slice(2, 9)}`;
}

export function createToastStore(): ToastStore {
  const { subscribe, update } = writable<Toast[]>([]);
  const timers = new Map<string, ReturnType<typeof setTimeout>>();

  function cancelTimer(id: string) {
    const timer = timers.get(id);
    if (timer !== undefined) {
      clearTimeout(timer);
      timers.delete(id);
    }
  }

  function dismiss(id: string) {
    cancelTimer(id);
    update((list) => (list.some((toast) => toast.id === id) ? list.filter((toast) => toast.id !== id) : list));
  }

  function add(type: ToastType, message: string, duration?: number): string {
    const toast: Toast = { id: makeId(), type, message, duration: duration ?? defaultDurations[type] };
    update((list) => {
      const next = [...list, toast];
      while (next.length > maxToasts) cancelTimer(next.shift()!.id);
      return next;
    });
    if (toast.duration > 0)
      timers.set(
        toast.id,
        setTimeout(() => dismiss(toast.id), toast.duration),
      );
    return toast.id;
  }

  return {
    subscribe,
    success: (message, duration) => add('success', message, duration),
    info: (message, duration) => add('info', message, duration),
    warning: (message, duration) => add('warning', message, duration),
    error: (message, duration) => add('error', message, duration),
    dismiss,
  };
}

export const toastStore = createToastStore();
