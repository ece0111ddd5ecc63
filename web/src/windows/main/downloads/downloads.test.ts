import { describe, expect, it } from 'vitest';
import { otherDownloadId } from '../game/model';
import { applyProgress, seedEntries, type DownloadMap, type DownloadProgress } from './downloads';

const entry = (
  gameId: number,
  state: DownloadProgress['state'],
  extra: Partial<DownloadProgress> = {},
): DownloadProgress => ({
  gameId,
  state,
  completedBytes: 0,
  totalBytes: 0,
  downloadSpeed: 0,
  activeChunks: 0,
  scannedFiles: 0,
  totalFiles: 0,
  error: null,
  ...extra,
});

describe('downloads store', () => {
  it('replaces an entry whole with each report and drops finished and cancelled ones', () => {
    let map: DownloadMap = new Map();
    map = applyProgress(map, entry(3, 'downloading', { completedBytes: 10, totalBytes: 100, downloadSpeed: 5 }));
    map = applyProgress(map, entry(3, 'paused', { completedBytes: 20 }));
    expect(map.get(3)).toEqual(entry(3, 'paused', { completedBytes: 20 }));
    expect(applyProgress(map, entry(3, 'failed', { error: 'download.error.network' })).get(3)?.state).toBe('failed');
    expect(applyProgress(map, entry(3, 'failed', { error: 'cancelled' })).has(3)).toBe(false);
    expect(applyProgress(map, entry(3, 'completed')).has(3)).toBe(false);
  });

  it('seeds pending rows as paused and active ids as pending; reports that came first win', () => {
    const early = new Map([[7, entry(7, 'downloading', { completedBytes: 1 })]]);
    const seeded = seedEntries(
      early,
      [5, 3, 7],
      [
        { gameId: 3, totalBytes: 400, totalFiles: 12, lastCompletedBytes: 100 },
        { gameId: 7, totalBytes: 9, totalFiles: 1, lastCompletedBytes: 9 },
      ],
    );
    expect(seeded.get(3)).toEqual(entry(3, 'paused', { completedBytes: 100, totalBytes: 400, totalFiles: 12 }));
    expect(seeded.get(5)).toEqual(entry(5, 'pending'));
    expect(seeded.get(7)).toEqual(early.get(7));
    // A game an event reported while the lists were out (it completed: no entry) stays out.
    const finished = seedEntries(
      new Map(),
      [5, 3],
      [{ gameId: 3, totalBytes: 400, totalFiles: 12, lastCompletedBytes: 100 }],
      new Set([3]),
    );
    expect([...finished.keys()]).toEqual([5]);
  });

  it('names the lowest other game whose download has not failed', () => {
    const map = new Map([
      [9, entry(9, 'paused')],
      [2, entry(2, 'failed')],
      [4, entry(4, 'pending')],
      [6, entry(6, 'downloading')],
    ]);
    expect(otherDownloadId(map, 6)).toBe(4);
    expect(otherDownloadId(map, 4)).toBe(6);
    expect(otherDownloadId(new Map([[2, entry(2, 'failed')]]), 5)).toBeNull();
  });
});
