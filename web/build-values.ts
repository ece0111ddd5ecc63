// Deployment values compiled into the pages. The defaults in data/build-values.json
// are placeholders; a build for a real service sets VELKARUNE_WEB_<KEY> (the key in
// upper case, e.g. VELKARUNE_WEB_CONTENT_BASE_URL) in its environment.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export type BuildValues = Record<string, string>;

export function readBuildValues(env: NodeJS.ProcessEnv = process.env): BuildValues {
  const file = fileURLToPath(new URL('./data/build-values.json', import.meta.url));
  const defaults = JSON.parse(readFileSync(file, 'utf8')) as BuildValues;
  const values: BuildValues = {};
  for (const [key, fallback] of Object.entries(defaults)) {
    const override = env[`VELKARUNE_WEB_${key.toUpperCase()}`];
    values[key] = override !== undefined && override !== '' ? override : fallback;
  }
  return values;
}

// The `define` entry that exposes the values to page code as __VELKARUNE_BUILD_VALUES__.
export function buildValuesDefine(): Record<string, string> {
  return { __VELKARUNE_BUILD_VALUES__: JSON.stringify(readBuildValues()) };
}
