// The modules the C++ build writes into src/lib/generated/ from the back end's own tables of
// settings and events (tools/setting-table). A page build or test run without them stops here with
// a message that says so, rather than at a failed import.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const generated = [
  ['declaredSettings.ts', 'settings'],
  ['declaredEvents.ts', 'events'],
] as const;

export function requireGeneratedModules(): void {
  for (const [name, table] of generated) {
    const file = fileURLToPath(new URL(`./src/lib/generated/${name}`, import.meta.url));
    if (!existsSync(file)) {
      throw new Error(
        `${file} is missing: the C++ build writes it from the back end's table of ${table} ` +
          '(scripts/build, or cmake --build <build folder> --target vk_declared_settings)',
      );
    }
  }
}
