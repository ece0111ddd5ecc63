// @vitest-environment node
// The pages' events against the back end's table of events, as the harness prints it
// (VELKARUNE_HARNESS names the harness; CTest's web_events_contract sets it): event types written
// from another build of the back end, or a page that subscribes by a name of its own (whose payload
// type would then be its own too), fails here. That a handler reads only its payload's declared
// keys is the type check's part: listen() hands each declared event its declared payload type.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';
import { declaredEvents, EVENTS } from '../generated/declaredEvents';
import { listen } from './core';

interface BackEndEvent {
  name: string;
  payload: { key: string; kind: string; choices?: string[] }[] | null;
}

const harness = process.env.VELKARUNE_HARNESS;
const sourceRoot = fileURLToPath(new URL('../..', import.meta.url));

function pageSources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return name === 'generated' ? [] : pageSources(path);
    return /\.(ts|svelte)$/.test(name) && !/\.test\.ts$/.test(name) ? [path] : [];
  });
}

// Never called: what web_typecheck holds. Reading a key the row does not declare is a type error.
export function undeclaredKeysDoNotTypeCheck(): void {
  void listen(EVENTS.gameWindowShown, ({ payload }) => {
    // @ts-expect-error the row declares game_id only
    void payload.gameId;
  });
  void listen(EVENTS.installsChanged, ({ payload }) => {
    // @ts-expect-error the payload is null
    void payload.game_id;
  });
  void listen('not-declared', ({ payload }) => {
    // @ts-expect-error an undeclared event carries unknown
    void payload.anything;
  });
}

// Without the harness there is no table to check against: a failure that says so, not a skip.
describe('the events contract with the back end', () => {
  let table: BackEndEvent[] = [];
  beforeAll(() => {
    if (!harness) {
      throw new Error(
        "VELKARUNE_HARNESS is not set: the contract needs the launcher-harness binary (CTest's web_events_contract names it)",
      );
    }
    table = JSON.parse(execFileSync(harness, ['--print-events'], { encoding: 'utf8' }));
  });

  it('the pages know each event the back end sends, with its payload keys and kinds', () => {
    expect(table.length).toBeGreaterThan(0);
    expect(Object.fromEntries(table.map((event) => [event.name, event.payload]))).toEqual(declaredEvents);
    expect(Object.values(EVENTS).sort()).toEqual(table.map((event) => event.name).sort());
  });

  it('every page subscribes through a declared name, never a text of its own', () => {
    const byHand: string[] = [];
    let declared = 0;
    for (const file of pageSources(sourceRoot)) {
      const text = readFileSync(file, 'utf8');
      declared += text.match(/\b(?:listen|subscribe)\(\s*EVENTS\./g)?.length ?? 0;
      for (const match of text.matchAll(/\b(?:listen|subscribe)(?:<[^>]*>)?\(\s*(['"`])/g)) {
        byHand.push(`${relative(sourceRoot, file)}: ${text.slice(match.index, match.index + 60)}`);
      }
    }
    expect(byHand).toEqual([]);
    expect(declared).toBeGreaterThan(0);
  });
});
