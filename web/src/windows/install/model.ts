// The install page's rules: its size text, what it derives from the manifest, the scan and the
// disk answer, and the recognition of cloud-synchronised folders.
import type { ManifestEntry } from '../../lib/bridge/commands';
import { formatBytes } from '../../lib/format';
import { translate, type Translator } from '../../lib/i18n';

export interface DiskInfo {
  mount_point: string;
  available: number;
  total: number;
  writable: boolean;
  volume_label: string;
  filesystem_name: string;
}

// This page's own size text: whole bytes below 1 KB, else one decimal up to GB (no larger unit).
export function sizeText(bytes: number, translator: Translator = translate): string {
  return formatBytes(bytes, translator, 3);
}

export function manifestTotal(manifest: readonly ManifestEntry[]): number {
  return manifest.reduce((sum, entry) => sum + (typeof entry.size === 'number' ? entry.size : 0), 0);
}

export interface StartState {
  path: string;
  language: string;
  disk: DiskInfo | null;
  total: number;
  present: number;
  scanning: boolean;
}

export function storageFacts({ path, language, disk, total, present, scanning }: StartState) {
  // The whole game must fit, not only what is left to download: the engine may rewrite files.
  const tooLittleSpace = disk !== null && total > 0 && disk.available < total;
  const readOnly = disk !== null && !disk.writable;
  return {
    remaining: Math.max(0, total - present),
    showRemaining: !scanning && present > 0 && present < total,
    tooLittleSpace,
    readOnly,
    canStart: path !== '' && language !== '' && disk !== null && !tooLittleSpace && !readOnly,
  };
}

// A folder of a cloud-synchronising service (service named) or on a virtual drive (no name).
export interface CloudFolder {
  service: string | null;
  virtual: boolean;
}

const cloudSegments: Record<string, string> = {
  onedrive: 'OneDrive',
  dropbox: 'Dropbox',
  'google drive': 'Google Drive',
  'my drive': 'Google Drive',
  'icloud drive': 'iCloud Drive',
  // The client's folder is "iCloudDrive"; the one-"d" spelling is kept for what may rely on it.
  iclouddrive: 'iCloud Drive',
  icloudrive: 'iCloud Drive',
  mega: 'MEGA',
  megasync: 'MEGA',
  pclouddrive: 'pCloud',
  'box sync': 'Box',
};

// Mounts that hand files to a user-space client, as a cloud drive does; "fuse.rclone" is the
// common cloud mount on Linux, as Dokan is on Windows.
const virtualFileSystems = new Set(['dokan', 'dokany', 'fuse.rclone']);

const named = (service: string): CloudFolder => ({ service, virtual: false });

export function detectCloudFolder(path: string, disk: DiskInfo | null): CloudFolder | null {
  for (const raw of path.split(/[\\/]/)) {
    const segment = raw.trim().toLowerCase();
    if (Object.prototype.hasOwnProperty.call(cloudSegments, segment)) return named(cloudSegments[segment]);
    if (segment.startsWith('onedrive - ')) return named('OneDrive');
  }
  if (!disk) return null;
  const label = (disk.volume_label ?? '').toLowerCase();
  const fs = (disk.filesystem_name ?? '').toLowerCase();
  if (label.includes('mega') || fs === 'mega') return named('MEGA');
  if (fs === 'drive file stream' || label === 'google drive' || label === 'my drive') return named('Google Drive');
  if (label.includes('onedrive')) return named('OneDrive');
  if (label.includes('dropbox')) return named('Dropbox');
  if (label.includes('icloud') || fs.includes('icloud')) return named('iCloud Drive');
  if (label.includes('pcloud') || fs.includes('pcloud')) return named('pCloud');
  if (label.includes('box sync')) return named('Box');
  if (virtualFileSystems.has(fs)) return { service: null, virtual: true };
  return null;
}

// A chosen folder already named like the game (any letter case) is the install folder itself;
// any other gets the game's folder inside it.
export function isGameFolder(chosenBaseName: string, gameName: string): boolean {
  return chosenBaseName.toLowerCase() === gameName.toLowerCase();
}
