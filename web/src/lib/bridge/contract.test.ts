// The pages' command wrappers against the dispatcher's own table, as the harness prints it
// (VELKARUNE_HARNESS names the harness; CTest's web_command_contract sets it): a command added,
// removed or renamed on one side, or an argument key that differs, fails here.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('./core', () => ({ invoke: vi.fn(() => Promise.resolve(null)) }));

import { invoke } from './core';
import * as commands from './commands';
import { declaredCommands } from '../generated/declaredCommands';
import { settingTable } from '../stores/settingTable';
import { authStoreMethods, moduleCalls, pageCalls } from './pageCalls';

interface TableCommand {
  name: string;
  runs: 'main' | 'task';
  args: { key: string; kind: string }[];
  // the windows whose pages may call it
  windows: string[];
}

const sourceRoot = resolve(process.cwd(), 'src');
// Every page: a folder of src/windows with its entry module.
const windowLabels = readdirSync(resolve(sourceRoot, 'windows')).filter((label) =>
  existsSync(resolve(sourceRoot, 'windows', label, `${label}.ts`)),
);

// Commands the back end offers that no page calls (the windows open those themselves).
const notCalledByPages = ['close_settings_window_cmd', 'open_login_window_cmd', 'open_main_window_cmd'];

// Any value at all: a wrapper only places its arguments under fixed keys.
// (No "then": it is never taken for a promise.)
const placeholder: unknown = new Proxy({}, { get: (_target, key) => (key === 'then' ? undefined : placeholder) });

// Every wrapper, called once: "wrapper" -> [command, argument keys] per call it makes.
async function wrapperCalls(): Promise<Map<string, [string, string[]][]>> {
  const wrappers: [string, (...args: unknown[]) => Promise<unknown>][] = [];
  for (const [exported, value] of Object.entries(commands)) {
    if (typeof value === 'function') wrappers.push([exported, value as never]);
    else if (value && typeof value === 'object') {
      for (const [method, fn] of Object.entries(value)) {
        if (typeof fn === 'function') wrappers.push([`${exported}.${method}`, fn as never]);
      }
    }
  }
  const calls = new Map<string, [string, string[]][]>();
  for (const [name, fn] of wrappers) {
    vi.mocked(invoke).mockClear();
    await fn(...Array.from({ length: Math.max(fn.length, 1) }, () => placeholder));
    calls.set(
      name,
      vi.mocked(invoke).mock.calls.map(([command, args]) => [command, Object.keys(args ?? {})]),
    );
  }
  return calls;
}

const harness = process.env.VELKARUNE_HARNESS;

// Without the harness there is no table to check against: a failure that says so, not a skip.
describe('the command contract with the back end', () => {
  let table: TableCommand[] = [];
  let byName = new Map<string, TableCommand>();
  beforeAll(() => {
    if (!harness) {
      throw new Error(
        "VELKARUNE_HARNESS is not set: the contract needs the launcher-harness binary (CTest's web_command_contract names it)",
      );
    }
    table = JSON.parse(execFileSync(harness, ['--print-commands'], { encoding: 'utf8' }));
    byName = new Map(table.map((command) => [command.name, command]));
  });

  it('the table names each command once', () => {
    expect(table.length).toBeGreaterThan(0);
    expect(byName.size).toBe(table.length);
  });

  // The wrappers' argument types are made from the module the build writes: it is the table's own.
  it("the argument types the wrappers are typed by are the table's", () => {
    expect(Object.fromEntries(table.map(({ name, runs, args }) => [name, { runs, args }]))).toEqual(declaredCommands);
  });

  it('every wrapper calls a command of the table with argument keys it reads', async () => {
    const calls = await wrapperCalls();
    expect(calls.size).toBeGreaterThan(0);
    for (const [wrapper, made] of calls) {
      expect(made, wrapper).toHaveLength(1);
      const [name, keys] = made[0];
      const command = byName.get(name);
      expect(command, `${wrapper} calls ${name}, which the back end does not know`).toBeDefined();
      const known = command!.args.map((arg) => arg.key);
      for (const key of keys) expect(known, `${wrapper}: ${name} reads no "${key}"`).toContain(key);
      const required = command!.args.filter((arg) => !arg.kind.startsWith('optional_')).map((arg) => arg.key);
      for (const key of required) expect(keys, `${wrapper}: ${name} needs "${key}"`).toContain(key);
    }
  });

  // The settings' own commands are called through the table of settings (held to the back end's by
  // web_settings_contract), with or without a wrapper of their own.
  it('every command of the table has a wrapper or a setting row, but those no page calls', async () => {
    const called = new Set([...(await wrapperCalls()).values()].map((made) => made[0][0]));
    for (const row of Object.values(settingTable)) called.add(row.getter).add(row.setter);
    const unwrapped = table.map((command) => command.name).filter((name) => !called.has(name));
    expect(unwrapped.sort()).toEqual([...notCalledByPages].sort());
  });
});

// Each window's list of commands (the back end's, as the harness prints it) against what its page's
// code calls (pageCalls.ts reads the page's modules): a call the list lacks would be refused at run
// time, and a command the list grants that the page never calls is more than the page needs.
describe('the window lists of commands', () => {
  let table: TableCommand[] = [];
  let wrappers = new Map<string, string>();
  beforeAll(async () => {
    if (!harness) {
      throw new Error(
        "VELKARUNE_HARNESS is not set: the window lists need the launcher-harness binary (CTest's web_command_contract names it)",
      );
    }
    table = JSON.parse(execFileSync(harness, ['--print-commands'], { encoding: 'utf8' }));
    wrappers = new Map([...(await wrapperCalls())].map(([wrapper, made]) => [wrapper, made[0][0]]));
  });

  it('the account store makes exactly the commands the check reads its methods as', () => {
    const text = readFileSync(resolve(sourceRoot, 'lib/stores/auth.ts'), 'utf8');
    const made = moduleCalls(text, 'lib/stores/auth.ts', { sourceRoot, wrappers, settings: settingTable }, true);
    expect([...made.commands].sort()).toEqual(Object.values(authStoreMethods).sort());
  });

  it('each window label of the table is a page', () => {
    expect(windowLabels.length).toBeGreaterThan(0);
    for (const command of table)
      for (const label of command.windows) expect(windowLabels, command.name).toContain(label);
  });

  it.each(windowLabels)('the %s page calls exactly the commands of its list', (label) => {
    const calls = pageCalls(label, { sourceRoot, wrappers, settings: settingTable });
    expect(calls.problems).toEqual([]);
    const listed = new Set(table.filter((command) => command.windows.includes(label)).map((command) => command.name));
    const where = (name: string) =>
      [...calls.byModule]
        .filter(([, made]) => made.has(name))
        .map(([module]) => module)
        .join(', ');
    const missing = [...calls.commands]
      .filter((name) => !listed.has(name))
      .map((name) => `${name} (called in ${where(name)})`);
    const unused = [...listed].filter((name) => !calls.commands.has(name));
    expect(missing, `the ${label} page calls commands its window's list lacks`).toEqual([]);
    expect(unused.sort(), `the ${label} window's list grants commands its page never calls`).toEqual([]);
  });
});
