// A scripted back end for the settings page: the stored settings and install records answer the
// getters, every setter changes them, and a game setting announces installs:changed as the
// launcher does.
import type { StubBackend } from './backend';
import { settingsAnswers } from './backend';
import { storedFields, storedSettings } from '../../../src/lib/stores/settingTable';

type Handler = (args: Record<string, unknown>) => unknown;
type Record_ = Record<string, unknown>;

export interface SettingsWorld {
  handlers: Record<string, Handler>;
  installs: Map<number, Record_>;
  bind(backend: StubBackend): void;
}

export function settingsWorld(options: { locale?: string; installs?: [number, Record_][]; values?: Record_ } = {}): SettingsWorld {
  const values: Record_ = {};
  for (const [cmd, answer] of Object.entries(settingsAnswers(options.locale ?? 'en'))) values[cmd] = answer({});
  Object.assign(values, options.values ?? {});
  const installs = new Map<number, Record_>(options.installs ?? []);
  let backend: StubBackend | undefined;
  const changed = () => void backend?.emit('installs:changed', null);

  const handlers: Record<string, Handler> = {};
  for (const cmd of Object.keys(values)) handlers[cmd] = () => values[cmd];
  // Every stored setting's setter changes what its getter answers.
  for (const field of storedFields) {
    const { getter, setter, argument } = storedSettings[field];
    handlers[setter] = (args) => {
      values[getter] = args[argument];
      return null;
    };
  }
  handlers.reset_dismissed_dialogs = () => null;
  handlers.list_installs = () => [...installs].map(([game_id, install]) => ({ game_id, install }));
  const live = (field: string, arg: string): Handler => (args) => {
    const record = installs.get(args.gameId as number);
    if (!record) throw new Error('no install');
    record[field] = args[arg];
    changed();
    return null;
  };
  const ptr = (field: string, arg: string): Handler => (args) => {
    const record = installs.get(args.gameId as number)?.ptr as Record_ | undefined;
    if (!record) throw new Error('no ptr');
    record[field] = args[arg];
    changed();
    return null;
  };
  Object.assign(handlers, {
    set_game_install_path: live('install_path', 'installPath'),
    set_game_executable: live('executable', 'executable'),
    set_game_language: live('language', 'language'),
    set_game_disable_autologin: live('disable_autologin', 'value'),
    set_game_extra_args: live('extra_args', 'value'),
    set_game_ptr_executable: ptr('executable', 'executable'),
    set_game_ptr_language: ptr('language', 'language'),
    set_game_ptr_disable_autologin: ptr('disable_autologin', 'value'),
    set_game_ptr_extra_args: ptr('extra_args', 'value'),
    uninstall_game: (args: Record_) => {
      installs.delete(args.gameId as number);
      changed();
      return null;
    },
    uninstall_game_ptr: (args: Record_) => {
      const record = installs.get(args.gameId as number);
      if (record) delete record.ptr;
      changed();
      return null;
    },
    consume_pending_settings_game_id: () => null,
    get_geolocation_is_russian: () => false,
    'plugin:app|version': () => '2.0.1',
    'plugin:path|resolve_directory': (args: Record_) => (args.directory === 18 ? '/home/player/Desktop' : '/home/player'),
    'plugin:path|join': (args: Record_) => (args.paths as string[]).join('/'),
    'plugin:path|dirname': (args: Record_) => String(args.path).replace(/\/[^/]*$/, ''),
    'plugin:window|close': () => null,
  });
  return { handlers, installs, bind: (b) => (backend = b) };
}
