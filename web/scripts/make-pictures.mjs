#!/usr/bin/env node
// Draws the launcher's placeholder artwork (gradients and simple shapes, our own)
// at the sizes the pages expect, and encodes it: AVIF through Debian's avifenc
// (package libavif-bin), the loading logo as an animated PNG. Run it only to
// regenerate the committed pictures.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { crc32, deflateSync } from 'node:zlib';

const web = fileURLToPath(new URL('..', import.meta.url));
const expansions = join(web, 'data/expansions');
const pageAssets = join(web, 'src/assets');

// Two colours and an accent per game version, cold to warm across the nine.
const palettes = {
  WrathoftheLichKing: [[12, 32, 64], [120, 180, 230], [200, 235, 255]],
  Cataclysm: [[40, 10, 6], [200, 70, 20], [255, 170, 60]],
  MistsofPandaria: [[6, 40, 30], [40, 160, 110], [230, 210, 120]],
  WarlordsofDraenor: [[30, 20, 12], [150, 90, 40], [230, 120, 50]],
  Legion: [[10, 30, 10], [70, 190, 60], [180, 255, 120]],
  BattleForAzeroth: [[10, 20, 50], [60, 100, 190], [230, 190, 80]],
  Shadowlands: [[16, 20, 36], [90, 110, 170], [170, 220, 255]],
  Dragonflight: [[30, 12, 40], [170, 60, 120], [255, 190, 90]],
  TheWarWithin: [[20, 16, 28], [120, 90, 60], [250, 200, 110]],
};
const brand = [[11, 15, 26], [47, 121, 230], [160, 200, 255]];

class Canvas {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.data = new Uint8ClampedArray(width * height * 4);
  }
  blend(x, y, [r, g, b], alpha) {
    if (x < 0 || y < 0 || x >= this.width || y >= this.height || alpha <= 0) return;
    const i = (y * this.width + x) * 4;
    const a = Math.min(1, alpha);
    const d = this.data;
    const outA = a + (d[i + 3] / 255) * (1 - a);
    for (const [k, c] of [[0, r], [1, g], [2, b]]) {
      d[i + k] = outA > 0 ? (c * a + d[i + k] * (d[i + 3] / 255) * (1 - a)) / outA : 0;
    }
    d[i + 3] = outA * 255;
  }
  gradient(top, bottom, angle = 0) {
    const cos = Math.cos(angle), sin = Math.sin(angle);
    for (let y = 0; y < this.height; y++) {
      for (let x = 0; x < this.width; x++) {
        const u = ((x / this.width - 0.5) * sin + (y / this.height - 0.5) * cos) + 0.5;
        const t = Math.max(0, Math.min(1, u));
        this.blend(x, y, top.map((c, k) => c + (bottom[k] - c) * t), 1);
      }
    }
  }
  // A soft disc: full inside r, fading to nothing at r + soft.
  disc(cx, cy, r, colour, alpha, soft = 2) {
    const reach = r + soft;
    for (let y = Math.floor(cy - reach); y <= cy + reach; y++) {
      for (let x = Math.floor(cx - reach); x <= cx + reach; x++) {
        const d = Math.hypot(x - cx, y - cy);
        if (d <= reach) this.blend(x, y, colour, alpha * Math.min(1, (reach - d) / soft));
      }
    }
  }
  ring(cx, cy, r, width, colour, alpha, from = 0, to = Math.PI * 2) {
    const reach = r + width;
    for (let y = Math.floor(cy - reach); y <= cy + reach; y++) {
      for (let x = Math.floor(cx - reach); x <= cx + reach; x++) {
        const d = Math.abs(Math.hypot(x - cx, y - cy) - r);
        let a = Math.atan2(y - cy, x - cx);
        if (a < 0) a += Math.PI * 2;
        const inArc = from <= to ? a >= from && a <= to : a >= from || a <= to;
        if (d <= width && inArc) this.blend(x, y, colour, alpha * Math.min(1, width - d));
      }
    }
  }
  diamond(cx, cy, r, colour, alpha) {
    for (let y = Math.floor(cy - r); y <= cy + r; y++) {
      for (let x = Math.floor(cx - r); x <= cx + r; x++) {
        const d = Math.abs(x - cx) + Math.abs(y - cy);
        if (d <= r) this.blend(x, y, colour, alpha * Math.min(1, r - d));
      }
    }
  }
  stripes(colour, alpha, spacing) {
    for (let y = 0; y < this.height; y++) {
      for (let x = 0; x < this.width; x++) {
        if ((x + y) % spacing < spacing / 6) this.blend(x, y, colour, alpha);
      }
    }
  }
  rgba() {
    return Buffer.from(this.data.buffer);
  }
}

function chunk(type, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type, 'ascii'), body])), 0);
  return Buffer.concat([head, body, crc]);
}

function scanlines(canvas) {
  const rows = [];
  const rgba = canvas.rgba();
  for (let y = 0; y < canvas.height; y++) {
    rows.push(Buffer.from([0]), rgba.subarray(y * canvas.width * 4, (y + 1) * canvas.width * 4));
  }
  return deflateSync(Buffer.concat(rows), { level: 9 });
}

function ihdr(width, height) {
  const body = Buffer.alloc(13);
  body.writeUInt32BE(width, 0);
  body.writeUInt32BE(height, 4);
  body[8] = 8; // bit depth
  body[9] = 6; // RGBA
  return chunk('IHDR', body);
}

const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

function png(canvas) {
  return Buffer.concat([SIGNATURE, ihdr(canvas.width, canvas.height), chunk('IDAT', scanlines(canvas)), chunk('IEND', Buffer.alloc(0))]);
}

function apng(frames, delayMs) {
  const { width, height } = frames[0];
  const parts = [SIGNATURE, ihdr(width, height)];
  const actl = Buffer.alloc(8);
  actl.writeUInt32BE(frames.length, 0);
  actl.writeUInt32BE(0, 4); // loop forever
  parts.push(chunk('acTL', actl));
  let sequence = 0;
  frames.forEach((frame, index) => {
    const fctl = Buffer.alloc(26);
    fctl.writeUInt32BE(sequence++, 0);
    fctl.writeUInt32BE(width, 4);
    fctl.writeUInt32BE(height, 8);
    fctl.writeUInt16BE(delayMs, 20);
    fctl.writeUInt16BE(1000, 22);
    fctl[24] = 1; // dispose to background
    parts.push(chunk('fcTL', fctl));
    const data = scanlines(frame);
    if (index === 0) parts.push(chunk('IDAT', data));
    else {
      const seq = Buffer.alloc(4);
      seq.writeUInt32BE(sequence++, 0);
      parts.push(chunk('fdAT', Buffer.concat([seq, data])));
    }
  });
  parts.push(chunk('IEND', Buffer.alloc(0)));
  return Buffer.concat(parts);
}

const scratch = mkdtempSync(join(tmpdir(), 'vk-pictures-'));
function writeAvif(canvas, target) {
  const source = join(scratch, 'picture.png');
  writeFileSync(source, png(canvas));
  mkdirSync(dirname(target), { recursive: true });
  execFileSync('avifenc', ['--speed', '6', '--min', '20', '--max', '40', '--jobs', '2', source, target], { stdio: 'ignore' });
  console.log(`wrote ${target}`);
}

function scene(width, height, [deep, mid, accent], seed) {
  const c = new Canvas(width, height);
  c.gradient(mid, deep, 0.35 + seed * 0.1);
  const s = Math.min(width, height);
  c.disc(width * (0.25 + 0.06 * seed), height * 0.35, s * 0.22, accent, 0.18, s * 0.2);
  c.disc(width * 0.78, height * (0.7 - 0.03 * seed), s * 0.3, mid, 0.25, s * 0.25);
  c.ring(width * 0.6, height * 0.45, s * 0.28, Math.max(2, s * 0.012), accent, 0.35);
  c.stripes(deep, 0.12, Math.max(12, Math.round(s / 18)));
  return c;
}

function emblem(width, height, [deep, mid, accent], transparent) {
  const c = new Canvas(width, height);
  if (!transparent) c.gradient(mid, deep, 0.8);
  const cx = width / 2, cy = height / 2, r = Math.min(width, height) * 0.42;
  c.disc(cx, cy, r * 0.95, deep, transparent ? 0.85 : 0.6, 3);
  c.ring(cx, cy, r * 0.9, Math.max(3, r * 0.06), accent, 0.95);
  c.diamond(cx, cy, r * 0.55, mid, 0.95);
  c.diamond(cx, cy, r * 0.3, accent, 0.9);
  return c;
}

function wordmark(width, height) {
  // Seven rounded bars of varying height stand in for lettering.
  const c = new Canvas(width, height);
  const [, mid, accent] = brand;
  const bars = 9;
  for (let i = 0; i < bars; i++) {
    const x = width * (0.08 + (0.84 * i) / (bars - 1));
    const h = height * (0.35 + 0.25 * Math.abs(Math.sin(i * 1.7)));
    for (let y = height / 2 - h / 2; y <= height / 2 + h / 2; y += 4) c.disc(x, y, width * 0.028, i % 3 === 0 ? accent : mid, 0.9, 2);
  }
  return c;
}

function loadingFrames(size, count) {
  const frames = [];
  for (let f = 0; f < count; f++) {
    const c = emblem(size, size, brand, true);
    const start = (f / count) * Math.PI * 2;
    c.ring(size / 2, size / 2, size * 0.46, size * 0.02, [255, 255, 255], 0.9, start, (start + Math.PI * 0.6) % (Math.PI * 2));
    frames.push(c);
  }
  return frames;
}

try {
  Object.entries(palettes).forEach(([dir, palette], seed) => {
    const base = join(expansions, dir);
    writeAvif(emblem(290, 290, palette, false), join(base, 'icon.avif'));
    writeAvif(emblem(377, 380, palette, true), join(base, 'logo.avif'));
    writeAvif(scene(1980, 1020, palette, seed), join(base, 'background.avif'));
    writeAvif(scene(268, 600, palette, seed), join(base, 'install.avif'));
    writeAvif(scene(394, 486, palette, seed), join(base, 'gamecard.avif'));
    if (dir === 'TheWarWithin') writeAvif(scene(1152, 545, palette, seed + 1), join(base, 'hero.avif'));
  });
  writeAvif(scene(720, 620, brand, 2), join(pageAssets, 'login-hero.avif'));
  writeAvif(wordmark(891, 250), join(pageAssets, 'velkarune-wordmark.avif'));
  writeAvif(scene(422, 242, brand, 1), join(pageAssets, 'placeholder_news.avif'));
  writeFileSync(join(pageAssets, 'logo_load.png'), apng(loadingFrames(300, 25), 40));
  console.log(`wrote ${join(pageAssets, 'logo_load.png')}`);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
