import { describe, expect, it } from 'vitest';

import { recordMessage, rejectionMessage, rejectionText } from './rejection';

describe('rejection readers', () => {
  // reason, its record message, its message, its text
  it.each([
    [new Error('boom'), 'boom', 'boom', 'boom'],
    ['plain text', undefined, 'plain text', 'plain text'],
    [
      { code: 'network', message: 'network: timed out', errorId: null },
      'network: timed out',
      'network: timed out',
      'network: timed out',
    ],
    [{ kind: 'internal', message: '' }, '', '', ''],
    [{ kind: 'internal', message: 7 }, undefined, '', '[object Object]'],
    [42, undefined, '', '42'],
    [null, undefined, '', 'null'],
    [undefined, undefined, '', 'undefined'],
  ] as [unknown, string | undefined, string, string][])('%j', (reason, record, message, text) => {
    expect(recordMessage(reason)).toBe(record);
    expect(rejectionMessage(reason)).toBe(message);
    expect(rejectionText(reason)).toBe(text);
  });
});
