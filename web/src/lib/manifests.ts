// The game file manifests, one module each, loaded only when first asked for.
import type { ManifestEntry } from './bridge/commands';
import { buildValues } from './buildValues';

type Loader = () => Promise<ManifestEntry[]>;

const shippedFullAndPtr = import.meta.glob<ManifestEntry[]>('../../data/expansions/*/manifest*.json', {
  import: 'default',
});
const shippedPatches = import.meta.glob<ManifestEntry[]>('../../data/expansions/*/patches/*.json', {
  import: 'default',
});
// The generated manifests of the test profile (none in a shipped build).
const testFullAndPtr = import.meta.glob<ManifestEntry[]>('@velkarune-test-profile/data/expansions/*/manifest*.json', {
  import: 'default',
});
const testPatches = import.meta.glob<ManifestEntry[]>('@velkarune-test-profile/data/expansions/*/patches/*.json', {
  import: 'default',
});
const testProfile = buildValues.catalog_profile === 'test';
const fullAndPtr = testProfile ? testFullAndPtr : shippedFullAndPtr;
const patches = testProfile ? testPatches : shippedPatches;

const bySource = ([a]: [string, Loader], [b]: [string, Loader]) => (a < b ? -1 : a > b ? 1 : 0);

// The games' own manifests in source-path order, then the patch manifests.
export const manifestTable: ReadonlyArray<[string, Loader]> = [
  ...Object.entries(fullAndPtr).sort(bySource),
  ...Object.entries(patches).sort(bySource),
];

export function findManifestSource(table: ReadonlyArray<readonly [string, unknown]>, path: string): number {
  const suffix = `/data/expansions/${path}`;
  return table.findIndex(([source]) => source.endsWith(suffix));
}

const loaded = new Map<string, Promise<ManifestEntry[]>>();

// An unknown path answers the empty list, which callers treat as missing.
export function loadManifest(path: string): Promise<ManifestEntry[]> {
  const index = findManifestSource(manifestTable, path);
  if (index < 0) return Promise.resolve([]);
  const [source, load] = manifestTable[index];
  let pending = loaded.get(source);
  if (!pending) {
    pending = load();
    loaded.set(source, pending);
    // A failed load may be tried again later.
    pending.catch(() => loaded.delete(source));
  }
  return pending;
}
