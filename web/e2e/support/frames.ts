// Reading screenshots: how much of a frame is black, and its colour at a point.
import { PNG } from 'pngjs';

export interface Frame {
  width: number;
  height: number;
  data: Buffer;
}

export function decode(png: Buffer): Frame {
  const image = PNG.sync.read(png);
  return { width: image.width, height: image.height, data: image.data };
}

/** Share of pixels darker than `threshold` (0–255 luma). */
export function blackShare(frame: Frame, threshold = 24): number {
  let dark = 0;
  const pixels = frame.width * frame.height;
  for (let i = 0; i < pixels * 4; i += 4) {
    const luma = 0.2126 * frame.data[i] + 0.7152 * frame.data[i + 1] + 0.0722 * frame.data[i + 2];
    if (luma < threshold) dark += 1;
  }
  return dark / pixels;
}

export function pixel(frame: Frame, x: number, y: number): [number, number, number] {
  const i = (Math.floor(y) * frame.width + Math.floor(x)) * 4;
  return [frame.data[i], frame.data[i + 1], frame.data[i + 2]];
}

/** The dominant channel of the frame's centre: which of the test slides is on screen. */
export function dominant(frame: Frame): 'red' | 'green' | 'blue' | 'dark' {
  const [r, g, b] = pixel(frame, frame.width / 2, frame.height / 2);
  if (Math.max(r, g, b) < 60) return 'dark';
  if (r >= g && r >= b) return 'red';
  return g >= b ? 'green' : 'blue';
}
