// The framework calls the pages make besides their commands: the updater, process restart,
// opening an address outside the launcher, the native file dialogs, path functions and the
// application version. Each makes exactly one call and hands back its promise.
import { Channel, invoke } from './core';

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

// An update that the updater offers; rid names it on the native side.
export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | undefined;
  readonly body: string | undefined;
  readonly rawJson: Record<string, unknown>;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? undefined;
    this.body = metadata.body ?? undefined;
    this.rawJson = metadata.rawJson;
  }

  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    return invoke<void>('plugin:updater|download_and_install', { onEvent: channel, rid: this.rid });
  }
}

// Null when no update is offered.
export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check', {});
  return metadata ? new Update(metadata) : null;
}

export function relaunch(): Promise<void> {
  return invoke<void>('plugin:process|restart');
}

// Opens an http or https address in the desktop's default handler.
export function open(path: string, openWith?: string): Promise<void> {
  return invoke<void>('plugin:shell|open', { path, with: openWith });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

// The chosen path, or null when the dialog is dismissed.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { options });
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { options });
}

// Base-folder codes of resolve_directory.
export const BaseDirectory = {
  AppLocalData: 15,
  Desktop: 18,
  Home: 21,
} as const;

export function resolveDirectory(directory: number): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory });
}

export const appLocalDataDir = (): Promise<string> => resolveDirectory(BaseDirectory.AppLocalData);
export const desktopDir = (): Promise<string> => resolveDirectory(BaseDirectory.Desktop);
export const homeDir = (): Promise<string> => resolveDirectory(BaseDirectory.Home);

export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}

// The parent folder by the platform's path rules.
export function dirname(path: string): Promise<string> {
  return invoke<string>('plugin:path|dirname', { path });
}

export function basename(path: string, ext?: string): Promise<string> {
  return invoke<string>('plugin:path|basename', { path, ext });
}

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

// The one folder the player picks, or null when the dialog is dismissed; a dialog that fails counts
// as dismissed.
// proposed: the folder the chooser opens in (its nearest existing parent when it is not made yet);
// without one it opens in the home folder.
export async function pickFolder(title: string, proposed?: string): Promise<string | null> {
  try {
    const answer = await openDialog({
      directory: true,
      multiple: false,
      title,
      ...(proposed ? { defaultPath: proposed } : {}),
    });
    return typeof answer === 'string' && answer !== '' ? answer : null;
  } catch {
    return null;
  }
}
