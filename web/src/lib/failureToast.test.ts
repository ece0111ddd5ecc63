import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { recordTextOr, toastFailure } from './failureToast';
import { toastStore } from './stores/toast';

afterEach(() => {
  for (const toast of get(toastStore)) toastStore.dismiss(toast.id);
  vi.restoreAllMocks();
});

describe('failure toast', () => {
  it('logs the reason under the line given, then shows the text worded from it', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const reason = { kind: 'io', message: 'disk full (os error 28)' };
    toastFailure({ log: '[Page] save failed', text: recordTextOr('Save failed') }, reason);
    toastFailure({ text: 'Refused' });
    expect(logged.mock.calls).toEqual([['[Page] save failed', reason]]);
    expect(get(toastStore).map((toast) => [toast.type, toast.message])).toEqual([
      ['error', 'disk full (os error 28)'],
      ['error', 'Refused'],
    ]);
  });

  // Only a record's message counts: a bare text or an empty message shows the page's own text.
  it.each([
    [{ message: 'from the record' }, 'from the record'],
    [new Error('an Error'), 'an Error'],
    [{ message: '' }, 'fallback'],
    ['a bare text', 'fallback'],
    [undefined, 'fallback'],
  ])('reads %o as %s', (reason, shown) => {
    expect(recordTextOr('fallback')(reason)).toBe(shown);
  });
});
