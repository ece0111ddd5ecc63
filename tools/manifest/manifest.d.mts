export interface ManifestEntry {
  path: string;
  sha256: string;
  size: number;
  chunkHashes: string[];
}
export const PIECE_SIZE: number;
export function expectedPieceCount(size: number): number;
export function hashFile(file: string, pieceSize?: number): Promise<Omit<ManifestEntry, 'path'>>;
export function buildManifest(folder: string): Promise<ManifestEntry[]>;
export function formatManifest(entries: ManifestEntry[]): string;
export function checkManifest(entries: unknown): string[];
export function checkManifestFile(file: string): Promise<string[]>;
export function findManifestFiles(dataDir: string): Promise<string[]>;
export function fileSize(file: string): Promise<number>;
