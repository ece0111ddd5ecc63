import { describe, expect, it } from 'vitest';
import { ProbeGenerations, validationStatus } from './model';

const probe = (executable: string | null, matches: boolean) => ({
  executable,
  executable_version: null,
  version_matches: matches,
  language: null,
});

describe('validationStatus', () => {
  it.each([
    [true, '/g', probe('Wow.exe', true), 'loading'],
    [false, '', probe('Wow.exe', true), 'idle'],
    [false, '/g', probe('Wow.exe', true), 'success'],
    [false, '/g', probe('Wow.exe', false), 'error_wrong_version'],
    [false, '/g', probe(null, true), 'error_no_exe'],
    [false, '/g', null, 'error_no_exe'],
  ] as const)('probing %s, path %j, probe %j: %s', (probing, path, answer, status) => {
    expect(validationStatus(probing, path, answer)).toBe(status);
  });
});

describe('ProbeGenerations', () => {
  it('only the newest ticket counts', () => {
    const generations = new ProbeGenerations();
    const first = generations.next();
    expect(generations.isCurrent(first)).toBe(true);
    const second = generations.next();
    expect([generations.isCurrent(first), generations.isCurrent(second)]).toEqual([false, true]);
  });
});
