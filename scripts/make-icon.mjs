// Draws Kesta's icon (a white K on a rounded teal square) and writes
// web/icon.ico (16 to 256 pixels), data/kesta.svg with the same geometry,
// and data/icons/<size>.png for the desktop's icon theme. Run by hand when
// the design changes; the outputs are committed.
import { writeFileSync, mkdirSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

// Geometry on a 256-unit canvas.
const box = { x0: 16, y0: 16, x1: 240, y1: 240, r: 52 };
const top = [46, 125, 110], bottom = [29, 90, 79];
const stroke = 26;
const strokes = [
  [96, 70, 96, 186],
  [104, 134, 166, 70],
  [122, 118, 168, 186],
];

function segDist(px, py, [ax, ay, bx, by]) {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}
function inBox(px, py) {
  const cx = Math.max(box.x0 + box.r, Math.min(box.x1 - box.r, px));
  const cy = Math.max(box.y0 + box.r, Math.min(box.y1 - box.r, py));
  return Math.hypot(px - cx, py - cy) <= box.r;
}

// RGBA, rows top to bottom; 4 x 4 samples per pixel.
function render(size) {
  const out = new Uint8Array(size * size * 4);
  const s = 256 / size, n = 4;
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      let cov = 0, ink = 0;
      for (let j = 0; j < n; j++)
        for (let i = 0; i < n; i++) {
          const px = (x + (i + 0.5) / n) * s, py = (y + (j + 0.5) / n) * s;
          if (!inBox(px, py)) continue;
          cov++;
          if (strokes.some((sg) => segDist(px, py, sg) <= stroke / 2)) ink++;
        }
      const k = (y + 0.5) / size;
      const o = (y * size + x) * 4;
      for (let c = 0; c < 3; c++) {
        const bg = top[c] + (bottom[c] - top[c]) * k;
        out[o + c] = cov ? Math.round((bg * (cov - ink) + 255 * ink) / cov) : 0;
      }
      out[o + 3] = Math.round((255 * cov) / (n * n));
    }
  return out;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(size, rgba) {
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    Buffer.from(rgba.buffer, y * size * 4, size * 4).copy(raw, y * (size * 4 + 1) + 1);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })), chunk("IEND", Buffer.alloc(0))]);
}
// A 32-bit DIB entry: header, BGRA rows bottom to top, an all-zero AND mask.
function dib(size, rgba) {
  const hdr = Buffer.alloc(40);
  hdr.writeUInt32LE(40, 0); hdr.writeInt32LE(size, 4); hdr.writeInt32LE(size * 2, 8);
  hdr.writeUInt16LE(1, 12); hdr.writeUInt16LE(32, 14); hdr.writeUInt32LE(size * size * 4, 20);
  const px = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const s = (y * size + x) * 4, d = ((size - 1 - y) * size + x) * 4;
      px[d] = rgba[s + 2]; px[d + 1] = rgba[s + 1]; px[d + 2] = rgba[s]; px[d + 3] = rgba[s + 3];
    }
  const maskRow = Math.ceil(size / 32) * 4;
  return Buffer.concat([hdr, px, Buffer.alloc(maskRow * size)]);
}

const sizes = [16, 24, 32, 48, 64, 128, 256];
const images = sizes.map((size) => {
  const rgba = render(size);
  return { size, png: png(size, rgba), data: size >= 256 ? png(size, rgba) : dib(size, rgba) };
});
const dir = Buffer.alloc(6 + 16 * images.length);
dir.writeUInt16LE(0, 0); dir.writeUInt16LE(1, 2); dir.writeUInt16LE(images.length, 4);
let offset = dir.length;
images.forEach((im, i) => {
  const e = 6 + 16 * i;
  dir[e] = im.size % 256; dir[e + 1] = im.size % 256; dir[e + 2] = 0; dir[e + 3] = 0;
  dir.writeUInt16LE(1, e + 4); dir.writeUInt16LE(32, e + 6);
  dir.writeUInt32LE(im.data.length, e + 8); dir.writeUInt32LE(offset, e + 12);
  offset += im.data.length;
});
writeFileSync(join(root, "web/icon.ico"), Buffer.concat([dir, ...images.map((im) => im.data)]));
mkdirSync(join(root, "data/icons"), { recursive: true });
for (const im of images) if ([16, 32, 48, 64, 128, 256].includes(im.size)) writeFileSync(join(root, `data/icons/${im.size}.png`), im.png);

const lines = strokes.map(([ax, ay, bx, by]) => `<line x1="${ax}" y1="${ay}" x2="${bx}" y2="${by}"/>`).join("\n    ");
writeFileSync(join(root, "data/kesta.svg"), `<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="rgb(${top.join(",")})"/>
      <stop offset="1" stop-color="rgb(${bottom.join(",")})"/>
    </linearGradient>
  </defs>
  <rect x="${box.x0}" y="${box.y0}" width="${box.x1 - box.x0}" height="${box.y1 - box.y0}" rx="${box.r}" fill="url(#bg)"/>
  <g stroke="#fff" stroke-width="${stroke}" stroke-linecap="round">
    ${lines}
  </g>
</svg>
`);
