// The pages' table of settings against the back end's own, as the harness prints it
// (VELKARUNE_HARNESS names the harness; CTest's web_settings_contract sets it): a table written
// from another build of the back end, or a setting the pages leave out or rename, or whose commands,
// argument key, first value or reset differ, fails here.
import { execFileSync } from 'node:child_process';
import { beforeAll, describe, expect, it } from 'vitest';
import { settingTable } from './settingTable';

interface BackEndSetting {
  key: string;
  field: string;
  kind: string;
  default: unknown;
  getter: string;
  setter: string;
  argument: string;
  resetBy: string | null;
}

const harness = process.env.VELKARUNE_HARNESS;

// Without the harness there is no table to check against: a failure that says so, not a skip.
describe('the settings contract with the back end', () => {
  let table: BackEndSetting[] = [];
  beforeAll(() => {
    if (!harness) {
      throw new Error(
        "VELKARUNE_HARNESS is not set: the contract needs the launcher-harness binary (CTest's web_settings_contract names it)",
      );
    }
    table = JSON.parse(execFileSync(harness, ['--print-settings'], { encoding: 'utf8' }));
  });

  it('both sides declare the same settings under the same names', () => {
    expect(table.length).toBeGreaterThan(0);
    expect(Object.keys(settingTable).sort()).toEqual(table.map((setting) => setting.field).sort());
  });

  it("each setting has the back end's key, commands, argument and first value", () => {
    const pages = settingTable as Record<string, (typeof settingTable)[keyof typeof settingTable]>;
    for (const setting of table) {
      const row = pages[setting.field];
      expect(row, setting.field).toBeDefined();
      expect(
        {
          key: row.key,
          getter: row.getter,
          setter: row.setter,
          argument: row.argument,
          initial: row.initial,
          resetBy: row.resetBy ?? null,
        },
        setting.field,
      ).toEqual({
        key: setting.key,
        getter: setting.getter,
        setter: setting.setter,
        argument: setting.argument,
        initial: setting.default,
        resetBy: setting.resetBy,
      });
    }
  });
});
