// Draws the 256 x 256 RGBA product logo: a rounded orange square with a white folded map
// and a location pin. Run once; the PNG is committed so the build needs no image tools.
import { deflateSync } from "node:zlib";
import { writeFileSync } from "node:fs";

const N = 256;
const px = new Uint8Array(N * N * 4);
const clamp = (v) => Math.max(0, Math.min(1, v));
function inRounded(x, y, r) {
  const cx = Math.min(Math.max(x, r), N - r), cy = Math.min(Math.max(y, r), N - r);
  return r - Math.hypot(x - cx, y - cy);
}
function blend(i, r, g, b, a) {
  const ia = 1 - a;
  px[i] = px[i] * ia + r * a; px[i + 1] = px[i + 1] * ia + g * a; px[i + 2] = px[i + 2] * ia + b * a;
  px[i + 3] = Math.max(px[i + 3], a * 255);
}
function sdPin(x, y) {
  // circle head with a point below
  const hx = 150, hy = 92, hr = 34;
  const d = Math.hypot(x - hx, y - hy) - hr;
  const tip = { x: 150, y: 168 };
  let tri = -1e9;
  if (y > hy && y < tip.y) {
    const t = (y - hy) / (tip.y - hy);
    const half = hr * Math.sqrt(1 - t) * 0.95;
    tri = half - Math.abs(x - hx);
  }
  return Math.min(d, -tri);
}
for (let y = 0; y < N; y++) for (let x = 0; x < N; x++) {
  const i = (y * N + x) * 4;
  const a = clamp(inRounded(x + 0.5, y + 0.5, 56) + 0.5);
  if (a <= 0) continue;
  const t = (x + y) / (2 * N);
  px[i] = 251 - 20 * t; px[i + 1] = 146 - 70 * t; px[i + 2] = 60 - 40 * t; px[i + 3] = a * 255;
  // folded map: three panels
  const mx0 = 56, mx1 = 200, my0 = 120, my1 = 206;
  if (x >= mx0 && x <= mx1) {
    const seg = Math.floor(((x - mx0) / (mx1 - mx0)) * 3);
    const skew = seg % 2 === 0 ? -8 : 8;
    const top = my0 + ((x - mx0) % 48) / 48 * skew, bot = my1 + ((x - mx0) % 48) / 48 * skew;
    if (y >= top && y <= bot) {
      const shade = seg === 1 ? 0.85 : 1;
      blend(i, 255 * shade, 255 * shade, 255 * shade, 0.95 * (a));
    }
  }
  const p = sdPin(x + 0.5, y + 0.5);
  if (p < 1) {
    blend(i, 255, 255, 255, clamp(1 - p));
    const hole = Math.hypot(x - 150, y - 92) - 13;
    if (hole < 1) blend(i, 234, 88, 12, clamp(1 - hole));
  }
}
function crc32(buf) {
  let c, crc = 0xffffffff;
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
const raw = Buffer.alloc(N * (N * 4 + 1));
for (let y = 0; y < N; y++) {
  raw[y * (N * 4 + 1)] = 0;
  Buffer.from(px.buffer, y * N * 4, N * 4).copy(raw, y * (N * 4 + 1) + 1);
}
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(N, 0); ihdr.writeUInt32BE(N, 4); ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw, { level: 9 })), chunk("IEND", Buffer.alloc(0)),
]);
writeFileSync(new URL("../assets/logo.png", import.meta.url), png);
