// Size text of the pages: "0 B" for nothing, whole bytes below 1 KB, else one
// decimal at the largest unit that fits (1024 bytes show as "1.0 KB"), the unit
// words in the page's language (French "ko", Russian "КБ").
import { fillPlaceholders, translate, type Translator } from './i18n';

const unitKeys = ['units.kb', 'units.mb', 'units.gb', 'units.tb'];

// largestUnit: how many of KB, MB, GB, TB the text may climb to (the install page stops at GB).
export function formatBytes(bytes: number, translator: Translator = translate, largestUnit = unitKeys.length): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return `0 ${translator('units.b')}`;
  if (bytes < 1024) return `${Math.floor(bytes)} ${translator('units.b')}`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < largestUnit - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${translator(unitKeys[unit])}`;
}

// "1.5 MB/s", in the page's language.
export function formatSpeed(bytesPerSecond: number, translator: Translator = translate): string {
  return fillPlaceholders(translator('units.per_second'), { size: formatBytes(bytesPerSecond, translator) });
}
