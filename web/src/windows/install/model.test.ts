import { describe, expect, it } from 'vitest';
import { detectCloudFolder, manifestTotal, sizeText, storageFacts, type DiskInfo } from './model';

const GB = 1024 ** 3;
const disk = (fields: Partial<DiskInfo> = {}): DiskInfo => ({
  mount_point: '/',
  available: 200 * GB,
  total: 500 * GB,
  writable: true,
  volume_label: '',
  filesystem_name: 'ext4',
  ...fields,
});

describe('sizeText', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1024 ** 2 - 1, '1024.0 KB'],
    [1024 ** 2, '1.0 MB'],
    [109_384_898_941, '101.9 GB'],
    [3 * 1024 ** 4, '3072.0 GB'],
  ])('%d bytes: %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('storageFacts', () => {
  const game = 101.9 * GB;
  const base = {
    path: '/home/p/Games/Velkarune/The War Within',
    language: 'enUS',
    total: game,
    present: 0,
    scanning: false,
  };

  it('needs room for the whole game, whatever is already there', () => {
    const half = { ...base, present: 60 * GB };
    expect(storageFacts({ ...half, disk: disk({ available: 200 * GB }) })).toMatchObject({
      canStart: true,
      showRemaining: true,
      remaining: game - 60 * GB,
    });
    expect(storageFacts({ ...half, disk: disk({ available: 90 * GB }) })).toMatchObject({
      canStart: false,
      tooLittleSpace: true,
    });
  });

  it.each([
    ['no disk answer yet', { disk: null }, false],
    ['a read-only target', { disk: disk({ writable: false }) }, false],
    ['no path', { path: '', disk: disk() }, false],
    ['no language', { language: '', disk: disk() }, false],
    ['an empty manifest (size unknown)', { total: 0, disk: disk({ available: 0 }) }, true],
  ])('%s', (_, change, canStart) => {
    expect(storageFacts({ ...base, ...change }).canStart).toBe(canStart);
  });

  it('shows the remaining part only after the scan, when some but not all is there', () => {
    const facts = (present: number, scanning = false) =>
      storageFacts({ ...base, disk: disk(), present, scanning }).showRemaining;
    expect([facts(0), facts(1), facts(game), facts(1, true)]).toEqual([false, true, false, false]);
  });

  it('counts a missing size as nothing', () => {
    expect(manifestTotal([{ path: 'a', sha256: '', size: 5, chunkHashes: [] }, { path: 'b' } as never])).toBe(5);
  });
});

describe('detectCloudFolder', () => {
  it.each([
    ['/home/p/OneDrive - Contoso Ltd/Games/Legion', null, 'OneDrive'],
    ['/home/p/ONEDRIVE - x/Legion', null, 'OneDrive'],
    ['/home/p/Dropbox/Legion', null, 'Dropbox'],
    ['/home/p/ My Drive /Legion', null, 'Google Drive'],
    ['C:\\Users\\p\\iCloudDrive\\Legion', null, 'iCloud Drive'],
    ['/home/p/MEGA/Legion', null, 'MEGA'],
    ['/home/p/pCloudDrive/Legion', null, 'pCloud'],
    ['/home/p/Box Sync/Legion', null, 'Box'],
    // The first matching segment wins.
    ['/home/p/Dropbox/OneDrive/Legion', null, 'Dropbox'],
    ['/mnt/cloud/Legion', disk({ volume_label: 'MEGA files' }), 'MEGA'],
    ['/mnt/cloud/Legion', disk({ filesystem_name: 'Drive File Stream' }), 'Google Drive'],
    ['/mnt/cloud/Legion', disk({ volume_label: 'OneDrive Personal' }), 'OneDrive'],
    ['/mnt/cloud/Legion', disk({ filesystem_name: 'fuse.pcloud' }), 'pCloud'],
  ])('%s (%j): %s', (path, answer, service) => {
    expect(detectCloudFolder(path, answer)).toEqual({ service, virtual: false });
  });

  it.each(['dokan', 'Dokany', 'fuse.rclone'])('a %s file system is a virtual drive', (filesystem_name) => {
    expect(detectCloudFolder('/mnt/x/Legion', disk({ filesystem_name }))).toEqual({ service: null, virtual: true });
  });

  it.each([
    ['/home/p/Games/Legion', null],
    ['/home/p/Games/Legion', disk()],
    ['/home/p/megagames/Legion', disk({ filesystem_name: 'fuseblk' })],
    ['/home/p/OneDriveBackup/Legion', null],
  ])('%s (%j): no warning', (path, answer) => {
    expect(detectCloudFolder(path, answer)).toBeNull();
  });
});
