// Every launcher setting as the pages know it: the commands that read and write it, the setter's
// argument key, the value it reads as before anything is stored and the settings tab whose reset
// puts it back. The rows are the back end's own (src/settings/setting_table.h), which the build
// writes into ../generated/declaredSettings.ts; here they get their value types. The settings'
// commands are called through their rows (bridge/settings.ts); the settings store, its resets and
// the page tests' stand-in are built from storedSettings; the dismissed-dialog flags are read
// where their dialogs are.
import type { CloseBehavior, GameLaunchBehavior, Locale, StartPage } from '../bridge/commands';
import { declaredSettings } from '../generated/declaredSettings';

// The settings page's tabs whose "Reset to defaults" puts a setting back to its first value.
export type ResetBy = 'general' | 'downloads';

export interface SettingRow<T> {
  key: string;
  getter: string;
  setter: string;
  argument: string;
  initial: T;
  resetBy?: ResetBy;
}

type Declared = typeof declaredSettings;
type DeclaredField = keyof Declared;
type ChoiceField = { [F in DeclaredField]: Declared[F]['kind'] extends 'choice' ? F : never }[DeclaredField];

// A setting that is one of a fixed set of texts takes its type from here: one the back end
// declares without an entry fails the type check.
type EveryChoice<T extends Record<ChoiceField, unknown>> = T;
type ChoiceValues = EveryChoice<{
  locale: Locale;
  closeBehavior: CloseBehavior;
  gameLaunchBehavior: GameLaunchBehavior;
  startPage: StartPage;
}>;

interface KindValues {
  boolean: boolean;
  whole_number: number;
  optional_path: string | null;
}

type ValueOf<F extends DeclaredField> = F extends ChoiceField
  ? ChoiceValues[F]
  : KindValues[Declared[F]['kind'] & keyof KindValues];

type Rows<F extends DeclaredField> = { [K in F]: SettingRow<ValueOf<K>> };

// Read where their dialogs are, not kept in the settings store.
const dialogFlagFields = ['dismissedCloseDialog', 'dismissedPtrWarning'] as const;
type DialogFlagField = (typeof dialogFlagFields)[number];
type StoredField = Exclude<DeclaredField, DialogFlagField>;

function rowOf<F extends DeclaredField>(field: F): SettingRow<ValueOf<F>> {
  const declared: Declared[DeclaredField] = declaredSettings[field];
  return {
    key: declared.key,
    getter: declared.getter,
    setter: declared.setter,
    argument: declared.argument,
    initial: declared.default as ValueOf<F>,
    resetBy: declared.resetBy ?? undefined,
  };
}

function rows<F extends DeclaredField>(fields: readonly F[]): Rows<F> {
  const table = {} as Rows<F>;
  for (const field of fields) table[field] = rowOf(field);
  return table;
}

const declaredFields = Object.keys(declaredSettings) as DeclaredField[];
const isStored = (field: DeclaredField): field is StoredField =>
  !(dialogFlagFields as readonly DeclaredField[]).includes(field);

export const storedSettings = rows(declaredFields.filter(isStored));

export const dialogFlags = rows(dialogFlagFields);

export const settingTable = { ...storedSettings, ...dialogFlags };

type ValuesOf<T> = { [K in keyof T]: T[K] extends SettingRow<infer V> ? V : never };

// Every setting's field with its value type.
export type SettingValues = ValuesOf<typeof settingTable>;
export type SettingField = keyof SettingValues;

// The settings store's fields with their value types.
export type StoredSettingValues = ValuesOf<typeof storedSettings>;
export type StoredSettingField = keyof StoredSettingValues;

export const storedFields = Object.keys(storedSettings) as StoredSettingField[];

// Each stored field's value before anything is stored.
export function initialStoredValues(): StoredSettingValues {
  return Object.fromEntries(storedFields.map((field) => [field, storedSettings[field].initial])) as StoredSettingValues;
}

// The stored fields a tab's reset puts back, in the table's order.
export function fieldsResetBy(tab: ResetBy): StoredSettingField[] {
  return storedFields.filter((field) => storedSettings[field].resetBy === tab);
}
