export interface DevFile {
  path: string;
  data: Buffer;
}
export interface DevManifest {
  manifest: string;
  files: DevFile[];
}
export function storedZip(files: { name: string; data: Buffer }[]): Buffer;
export function devManifests(): DevManifest[];
export function writeFolder(files: DevFile[], target: string): Promise<void>;
