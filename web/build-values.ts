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

// The catalogue's profile: "shipped", or "test", whose games come from the content stand-in
// (tests/fakes/catalog). A test-profile build reads its manifests from the generated folder named
// by VELKARUNE_TEST_PROFILE_DIR; the pages find them under this alias.
export const testProfileAlias = '@velkarune-test-profile';

export function testProfileFolder(env: NodeJS.ProcessEnv = process.env): string {
  if (readBuildValues(env).catalog_profile !== 'test') return fileURLToPath(new URL('./data/no-test-profile', import.meta.url));
  const folder = env.VELKARUNE_TEST_PROFILE_DIR;
  if (!folder) throw new Error('the test catalogue profile needs VELKARUNE_TEST_PROFILE_DIR (the folder tests/fakes/catalog generates)');
  return folder;
}
