import { onlineManager } from '@tanstack/svelte-query';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMainQueryClient } from './queries';

describe('main query client', () => {
  afterEach(() => onlineManager.setOnline(true));

  it('fetches while the web view reports no network: the data comes over the bridge', async () => {
    onlineManager.setOnline(false);
    const client = createMainQueryClient();
    client.mount();
    const fetchRealms = vi.fn(async () => [{ id: 14, players_online: 3, online: true }]);
    await expect(client.fetchQuery({ queryKey: ['realms'], queryFn: fetchRealms })).resolves.toHaveLength(1);
    expect(fetchRealms).toHaveBeenCalledTimes(1);
    client.unmount();
  });

  it('retries a failed fetch once, a second later', async () => {
    vi.useFakeTimers();
    const client = createMainQueryClient();
    const failing = vi.fn(async () => {
      throw new Error('down');
    });
    const result = client.fetchQuery({
      queryKey: ['news', 'en'],
      queryFn: failing,
      retry: client.getDefaultOptions().queries?.retry,
    });
    result.catch(() => {});
    await vi.advanceTimersByTimeAsync(999);
    expect(failing).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).rejects.toThrow('down');
    expect(failing).toHaveBeenCalledTimes(2);
    vi.useRealTimers();
  });
});
