import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/bridge/core', () => ({
  invoke: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
}));

import { invoke } from '../../lib/bridge/core';
import { settingsStore } from '../../lib/stores/settings';
import { clearSelectedGame, selectGame, selectedGame, selectedGameId } from './selection';

beforeEach(() => {
  vi.mocked(invoke).mockClear();
  clearSelectedGame();
});

describe('selection', () => {
  it('selectedGame follows the id; an id outside the catalogue gives none', () => {
    expect(get(selectedGame)).toBeNull();
    selectedGameId.set(5);
    expect(get(selectedGame)?.name).toBe('Legion');
    selectedGameId.set(42);
    expect(get(selectedGame)).toBeNull();
  });

  it('selectGame shows the game at once and writes it without waiting; clearing keeps the stored choice', () => {
    let answer!: () => void;
    vi.mocked(invoke).mockImplementationOnce(() => new Promise((resolve) => (answer = () => resolve(null))));
    selectGame(3);
    expect(get(selectedGame)?.id).toBe(3);
    expect(get(settingsStore).lastSelectedGameId).toBe(3);
    expect(vi.mocked(invoke).mock.calls).toEqual([['set_last_selected_game', { gameId: 3 }]]);
    answer();
    clearSelectedGame();
    expect(get(selectedGame)).toBeNull();
    expect(get(settingsStore).lastSelectedGameId).toBe(3);
    expect(vi.mocked(invoke)).toHaveBeenCalledTimes(1);
  });
});
