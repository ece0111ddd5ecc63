import { describe, expect, it } from 'vitest';
import { formatBytes } from './format';

describe('formatBytes', () => {
  it.each([
    [Number.NaN, '0 B'], [Number.POSITIVE_INFINITY, '0 B'], [0, '0 B'], [-5, '0 B'],
    [1, '1 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [1024 ** 2, '1.0 MB'], [74_372_878, '70.9 MB'], [4_004_713_057, '3.7 GB'],
    [109_384_898_941, '101.9 GB'], [1024 ** 4, '1.0 TB'], [1024 ** 5, '1024.0 TB'],
  ])('%s → %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});
