import { describe, expect, it } from 'vitest';
import { fillBuildValues } from './buildValues';

describe('build values', () => {
  it('fills known names and leaves unknown ones as written', () => {
    expect(fillBuildValues('http://{game}.cdn.example/{x}', { game: 'tww' })).toBe('http://tww.cdn.example/{x}');
    expect(fillBuildValues('http://127.0.0.1:8080', { game: 'tww' })).toBe('http://127.0.0.1:8080');
    expect(fillBuildValues('{constructor}', { game: 'tww' })).toBe('{constructor}');
  });
});
