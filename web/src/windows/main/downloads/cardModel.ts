// What a download card shows and allows for its entry.
import type { DownloadProgress, DownloadState } from './downloads';

export function cardPercent(entry: Pick<DownloadProgress, 'completedBytes' | 'totalBytes'>): number {
  if (!entry.totalBytes || entry.totalBytes <= 0) return 0;
  return Math.min(100, Math.floor((entry.completedBytes * 100) / entry.totalBytes));
}

const has = (states: readonly DownloadState[], state: DownloadState) => states.includes(state);

export const canPauseOrResume = (entry: DownloadProgress) => has(['downloading', 'paused', 'pending'], entry.state);
export const canCancel = (entry: DownloadProgress) =>
  has(['downloading', 'paused', 'pending', 'scanning', 'failed'], entry.state);
export const canRetry = (entry: DownloadProgress) => entry.state === 'failed' && entry.error !== 'cancelled';
export const isVerifying = (entry: DownloadProgress) => has(['scanning', 'pending'], entry.state);
export const shownSpeed = (entry: DownloadProgress) => (entry.state === 'downloading' ? entry.downloadSpeed : 0);
export const statusKey = (entry: DownloadProgress) => `downloader.status_${entry.state}`;
// The stripes move only while bytes can be moving.
export const stripesMove = (entry: DownloadProgress) => has(['downloading', 'scanning'], entry.state);
export const dotPulses = (entry: DownloadProgress) => !has(['paused', 'completed', 'failed'], entry.state);
