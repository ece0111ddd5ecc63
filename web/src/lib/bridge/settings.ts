// The settings' own commands, called through their rows of the settings table: a setting added to
// the table is read and written here without a wrapper of its own.
import { invoke } from './core';
import { settingTable, type SettingField, type SettingValues } from '../stores/settingTable';

// The setting's value as the back end answers it.
export function readSetting<K extends SettingField>(field: K): Promise<SettingValues[K]> {
  return invoke(settingTable[field].getter) as Promise<SettingValues[K]>;
}

// Stores the value under the setter's argument key.
export function writeSetting<K extends SettingField>(field: K, value: SettingValues[K]): Promise<null> {
  const row = settingTable[field];
  return invoke(row.setter, { [row.argument]: value }) as Promise<null>;
}
