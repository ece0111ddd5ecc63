// The start_install request of each way the pages start the engine, built in one place so that the
// install window, the PTR install and the update chain agree on what feeds each key.
import type { GameInstall, ManifestEntry, StartInstallRequest } from './bridge/commands';
import { baseUrls, type GameCatalogEntry, type PatchEntry, type PtrRecord } from './games';

export type InstallTarget =
  // The live edition, fresh, into the folder the player chose; no variant key (the engine's default).
  | {
      kind: 'game';
      game: Pick<GameCatalogEntry, 'id' | 'executable' | 'bucket_url' | 'bucket_proxy_url'>;
      installPath: string;
      language: string;
    }
  // The PTR into its own folder (the live folder's subfolder), in the live install's language.
  | { kind: 'ptr'; gameId: number; ptr: PtrRecord; installPath: string; language: string }
  // One patch of an update chain into the live folder, as the record stood when the chain began.
  | {
      kind: 'patch';
      gameId: number;
      patch: PatchEntry;
      install: Pick<GameInstall, 'install_path' | 'executable' | 'language'>;
    };

export function startInstallRequest(target: InstallTarget, manifest: ManifestEntry[]): StartInstallRequest {
  switch (target.kind) {
    case 'game':
      return {
        gameId: target.game.id,
        installPath: target.installPath,
        language: target.language,
        executable: target.game.executable.x64,
        manifest,
        baseUrls: baseUrls(target.game),
      };
    case 'ptr':
      return {
        gameId: target.gameId,
        installPath: target.installPath,
        language: target.language,
        executable: target.ptr.executable.x64,
        manifest,
        baseUrls: baseUrls(target.ptr),
        variant: 'ptr',
        ptrSubfolder: target.ptr.subfolder,
        ptrVersion: target.ptr.version,
      };
    case 'patch':
      return {
        gameId: target.gameId,
        installPath: target.install.install_path,
        language: target.install.language,
        executable: target.install.executable,
        manifest,
        baseUrls: baseUrls(target.patch),
        variant: 'live',
      };
  }
}
