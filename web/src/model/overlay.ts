// Geometry and styling rules of the overlay's floating picture and marquee.
import type { ProgramItem } from './playlist';

/** Shortest time an overlay entry stays visible, in ms. */
export const MIN_SHOW_MS = 500;

export function showDurationMs(item: ProgramItem): number {
  return Math.max(MIN_SHOW_MS, item.showTime);
}

export function hideDurationMs(item: ProgramItem): number {
  return Math.max(0, item.hideTime);
}

/** Seconds for one pass of the marquee text, whatever its length. */
export function marqueeDurationSeconds(speed: number): number {
  return Math.max(6, 36 / Math.max(1, speed));
}

/** The bar's background: the colour at 67 % opacity when written as # and six hex digits. */
export function marqueeBackground(bgColor: string): string {
  return `${bgColor}aa`;
}

export type Corner = 'top-left' | 'top-right' | 'bottom-right' | 'bottom-left';

/** Corner of the floating picture; other positions match none and leave it at the top left. */
export function floatCorner(showPosition: number): Corner | undefined {
  switch (showPosition) {
    case 1:
      return 'top-left';
    case 2:
      return 'top-right';
    case 3:
      return 'bottom-right';
    case 4:
      return 'bottom-left';
    default:
      return undefined;
  }
}
