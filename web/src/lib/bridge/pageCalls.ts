// Which launcher commands each window's page code can call, read from the source (node only: the
// window-command contract test uses it). A page is its entry module and every module it imports,
// the shared ones of src/lib included; a command counts as called when one of those modules uses
// the wrapper that makes it. The wrapper layers (the command wrappers, the settings' rows and the
// settings store) are not counted themselves: their uses are. A use this reader cannot resolve (a
// command or setting named by a variable outside those layers) is reported as a problem, so no
// call can slip past the check unseen.
import { readFileSync, existsSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

export interface SettingRow {
  getter: string;
  setter: string;
}

export interface PageCallInput {
  // web/src
  sourceRoot: string;
  // "gameApi.launch" or "splashDone" -> the command it makes
  wrappers: Map<string, string>;
  // setting field -> its commands
  settings: Record<string, SettingRow>;
}

export interface PageCalls {
  commands: Set<string>;
  // module (relative to web/src) -> commands its code calls, for the failure messages
  byModule: Map<string, Set<string>>;
  problems: string[];
}

// The modules whose generic calls are the wrappers themselves.
const wrapperLayers = new Set([
  'lib/bridge/core.ts',
  'lib/bridge/commands.ts',
  'lib/bridge/settings.ts',
  'lib/bridge/framework.ts',
  'lib/stores/settings.ts',
  'lib/stores/auth.ts',
]);

// The account store's methods and the commands each makes (lib/stores/auth.ts); the test holds
// the module's own calls to this table.
export const authStoreMethods: Record<string, string> = {
  login: 'login',
  createAccount: 'create_account',
  logout: 'logout',
  refresh: 'get_session',
};

// The settings store's methods that write one field, by field.
const storeSetters: Record<string, string> = {
  setLocale: 'locale',
  setLastSelectedGame: 'lastSelectedGameId',
  setDownloadSpeedLimit: 'downloadSpeedLimit',
  setDefaultInstallDir: 'defaultInstallDir',
};

const importPattern =
  /(?:import|export)\s+(?:type\s+)?(?:[^'"`;]*?\s+from\s+)?['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g;

function resolveModule(from: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null; // a package, not page code
  const base = resolve(dirname(from), specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.svelte.ts`, join(base, 'index.ts')]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

const isCode = (file: string) => file.endsWith('.ts') || file.endsWith('.svelte');

// The entry module and everything it imports, as absolute paths.
export function pageModules(entry: string): string[] {
  const seen = new Set<string>();
  const queue = [entry];
  while (queue.length) {
    const file = queue.pop()!;
    if (seen.has(file) || !isCode(file)) continue;
    seen.add(file);
    const text = readFileSync(file, 'utf8');
    for (const match of text.matchAll(importPattern)) {
      const target = resolveModule(file, match[1] ?? match[2]);
      if (target) queue.push(target);
    }
  }
  return [...seen].sort();
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The commands one module's code calls, and what it names in a way that cannot be read.
export function moduleCalls(
  text: string,
  module: string,
  input: PageCallInput,
  asPageCode = !wrapperLayers.has(module),
): { commands: Set<string>; problems: string[] } {
  const commands = new Set<string>();
  const problems: string[] = [];
  if (!asPageCode) return { commands, problems };
  // Roads around the readers below: the bridge object itself, or invoke under another name.
  if (/__VELKARUNE_BRIDGE__/.test(text)) problems.push(`${module}: uses the bridge object itself, not the wrappers`);
  if (/\binvoke\s+as\b/.test(text)) problems.push(`${module}: imports invoke under another name`);
  // Import lines name wrappers without calling them.
  const code = text.replace(importPattern, '');
  for (const [wrapper, command] of input.wrappers) {
    const [object, method] = wrapper.split('.');
    const pattern = method
      ? new RegExp(`\\b${escape(object)}\\s*\\.\\s*${escape(method)}\\b`)
      : new RegExp(`(?<![.\\w$])${escape(object)}\\b`);
    if (pattern.test(code)) commands.add(command);
  }
  const field = (name: string, where: string) => {
    const row = input.settings[name];
    if (!row) problems.push(`${module}: ${where} names "${name}", which is no setting`);
    return row;
  };
  for (const match of code.matchAll(/\b(readSetting|writeSetting)\s*(?:<[^>]*>)?\s*\(\s*([^,)]*)/g)) {
    const literal = /^['"](\w+)['"]$/.exec(match[2].trim());
    if (!literal) {
      problems.push(`${module}: ${match[1]}(${match[2].trim()}) names its setting by a variable`);
      continue;
    }
    const row = field(literal[1], match[1]);
    if (row) commands.add(match[1] === 'readSetting' ? row.getter : row.setter);
  }
  for (const match of code.matchAll(/\bsettingsStore\s*\.\s*(\w+)\s*(\(\s*([^,)]*))?/g)) {
    const [, method, call, argument] = match;
    if (!call) continue;
    if (method === 'hydrate') {
      for (const row of Object.values(input.settings)) commands.add(row.getter);
    } else if (method === 'reset') {
      // The fields come from the table at run time: every setter counts.
      for (const row of Object.values(input.settings)) commands.add(row.setter);
    } else if (method === 'set') {
      const literal = /^['"](\w+)['"]$/.exec((argument ?? '').trim());
      if (!literal)
        problems.push(`${module}: settingsStore.set(${(argument ?? '').trim()}) names its setting by a variable`);
      else {
        const row = field(literal[1], 'settingsStore.set');
        if (row) commands.add(row.setter);
      }
    } else if (method in storeSetters) {
      commands.add(input.settings[storeSetters[method]].setter);
    } else if (method !== 'subscribe') {
      problems.push(`${module}: settingsStore.${method} is a method this check does not know`);
    }
  }
  for (const match of code.matchAll(/\bauthStore\s*\.\s*(\w+)\s*\(/g)) {
    const command = authStoreMethods[match[1]];
    if (command) commands.add(command);
    else problems.push(`${module}: authStore.${match[1]} is a method this check does not know`);
  }
  for (const match of code.matchAll(/\binvoke\s*(?:<[^>]*>)?\s*\(\s*([^,)]*)/g)) {
    const literal = /^['"]([^'"]+)['"]$/.exec(match[1].trim());
    if (!literal) problems.push(`${module}: invoke(${match[1].trim()}) names its command by a variable`);
    else if (!literal[1].startsWith('plugin:')) commands.add(literal[1]);
  }
  return { commands, problems };
}

// The commands the page of one window label can call.
export function pageCalls(label: string, input: PageCallInput): PageCalls {
  const entry = join(input.sourceRoot, 'windows', label, `${label}.ts`);
  const result: PageCalls = { commands: new Set(), byModule: new Map(), problems: [] };
  if (!existsSync(entry)) {
    result.problems.push(`no entry module ${relative(input.sourceRoot, entry)}`);
    return result;
  }
  for (const file of pageModules(entry)) {
    const module = relative(input.sourceRoot, file);
    const { commands, problems } = moduleCalls(readFileSync(file, 'utf8'), module, input);
    result.problems.push(...problems);
    if (commands.size) result.byModule.set(module, commands);
    for (const command of commands) result.commands.add(command);
  }
  return result;
}
