// The modules the C++ build writes into src/lib/generated/ from the back end's own tables
// (tools/setting-table). A page build or test run without them stops here with a message that
// says so, rather than at a failed import.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export function requireGeneratedModules(): void {
  const file = fileURLToPath(new URL('./src/lib/generated/declaredSettings.ts', import.meta.url));
  if (!existsSync(file)) {
    throw new Error(
      `${file} is missing: the C++ build writes it from the back end's table of settings ` +
        '(scripts/build, or cmake --build <build folder> --target vk_declared_settings)',
    );
  }
}
