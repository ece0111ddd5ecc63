// Size text of the pages: "0 B" for nothing, whole bytes below 1 KB, else one
// decimal at the largest unit that fits (1024 bytes show as "1.0 KB").
const units = ['KB', 'MB', 'GB', 'TB'];

export function formatBytes(bytes: number): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  if (bytes < 1024) return `${Math.floor(bytes)} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}
