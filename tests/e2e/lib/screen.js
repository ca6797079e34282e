// Screenshots of an X display and what the tests read from them: how much of
// the frame is black, the colour of a region, and a QR code.
import fs from 'node:fs';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { run } from './proc.js';

/** A frame as 8-bit RGB rows. */
export class Frame {
  constructor(width, height, rgb, takenAt) {
    this.width = width;
    this.height = height;
    this.rgb = rgb;
    this.takenAt = takenAt;
  }

  pixel(x, y) {
    const i = (y * this.width + x) * 3;
    return [this.rgb[i], this.rgb[i + 1], this.rgb[i + 2]];
  }

  /** Share of pixels whose brightest channel is below `threshold`. */
  darkShare({ threshold = 24, region } = {}) {
    const { x0, y0, x1, y1 } = this.#bounds(region);
    let dark = 0;
    let total = 0;
    for (let y = y0; y < y1; y += 2) {
      for (let x = x0; x < x1; x += 2) {
        const i = (y * this.width + x) * 3;
        if (Math.max(this.rgb[i], this.rgb[i + 1], this.rgb[i + 2]) < threshold) dark += 1;
        total += 1;
      }
    }
    return total ? dark / total : 0;
  }

  /** Nearly the whole frame black: what the screen must never show between items. */
  mostlyBlack() {
    return this.darkShare() >= 0.97;
  }

  /** Mean colour of a region ({x, y, w, h}, default the whole frame). */
  meanColor(region) {
    const { x0, y0, x1, y1 } = this.#bounds(region);
    const sum = [0, 0, 0];
    let n = 0;
    for (let y = y0; y < y1; y += 2) {
      for (let x = x0; x < x1; x += 2) {
        const i = (y * this.width + x) * 3;
        sum[0] += this.rgb[i];
        sum[1] += this.rgb[i + 1];
        sum[2] += this.rgb[i + 2];
        n += 1;
      }
    }
    return sum.map((v) => Math.round(v / Math.max(n, 1)));
  }

  /** Share of a region's pixels close to `color` (each channel within `tolerance`). */
  colorShare(color, { region, tolerance = 40 } = {}) {
    const { x0, y0, x1, y1 } = this.#bounds(region);
    let hit = 0;
    let total = 0;
    for (let y = y0; y < y1; y += 2) {
      for (let x = x0; x < x1; x += 2) {
        const i = (y * this.width + x) * 3;
        if (
          Math.abs(this.rgb[i] - color[0]) <= tolerance &&
          Math.abs(this.rgb[i + 1] - color[1]) <= tolerance &&
          Math.abs(this.rgb[i + 2] - color[2]) <= tolerance
        ) {
          hit += 1;
        }
        total += 1;
      }
    }
    return total ? hit / total : 0;
  }

  /** The QR code's text, or null when none can be read. */
  decodeQr() {
    const rgba = new Uint8ClampedArray(this.width * this.height * 4);
    for (let p = 0, q = 0; p < this.rgb.length; p += 3, q += 4) {
      rgba[q] = this.rgb[p];
      rgba[q + 1] = this.rgb[p + 1];
      rgba[q + 2] = this.rgb[p + 2];
      rgba[q + 3] = 255;
    }
    const code = jsQR(rgba, this.width, this.height, { inversionAttempts: 'attemptBoth' });
    return code ? code.data : null;
  }

  savePng(file) {
    const png = new PNG({ width: this.width, height: this.height });
    for (let p = 0, q = 0; p < this.rgb.length; p += 3, q += 4) {
      png.data[q] = this.rgb[p];
      png.data[q + 1] = this.rgb[p + 1];
      png.data[q + 2] = this.rgb[p + 2];
      png.data[q + 3] = 255;
    }
    fs.writeFileSync(file, PNG.sync.write(png));
    return file;
  }

  #bounds(region) {
    if (!region) return { x0: 0, y0: 0, x1: this.width, y1: this.height };
    const x0 = Math.max(0, Math.floor(region.x));
    const y0 = Math.max(0, Math.floor(region.y));
    return {
      x0,
      y0,
      x1: Math.min(this.width, Math.ceil(region.x + region.w)),
      y1: Math.min(this.height, Math.ceil(region.y + region.h)),
    };
  }
}

/** Takes a screenshot of the whole X screen (ImageMagick's import). */
export async function screenshot(display, { width, height }) {
  const takenAt = Date.now();
  const result = await run('import', ['-display', display, '-window', 'root', '-depth', '8', 'rgb:-'], {
    timeoutMs: 30000,
  });
  if (result.code !== 0) throw new Error(`import on ${display} failed (${result.code}): ${result.stderr}`);
  const expected = width * height * 3;
  if (result.stdout.length !== expected) {
    throw new Error(`import on ${display} gave ${result.stdout.length} bytes, expected ${expected}`);
  }
  return new Frame(width, height, result.stdout, takenAt);
}

/** Named colours of the test media, as RGB. */
export const COLORS = {
  red: [255, 0, 0],
  green: [0, 255, 0],
  blue: [0, 0, 255],
  yellow: [255, 255, 0],
  magenta: [255, 0, 255],
  cyan: [0, 255, 255],
};

/** The name of the test colour that covers most of a region, with its share. */
export function dominantColor(frame, region) {
  let best = { name: null, share: 0 };
  for (const [name, color] of Object.entries(COLORS)) {
    const share = frame.colorShare(color, { region });
    if (share > best.share) best = { name, share };
  }
  return best;
}
