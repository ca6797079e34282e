// Screen orientation: 1 landscape, 2 and 3 portrait (rotated 270° and 90°
// clockwise), 4 landscape upside down.

export type Orientation = 1 | 2 | 3 | 4;

export function isOrientation(value: unknown): value is Orientation {
  return value === 1 || value === 2 || value === 3 || value === 4;
}

const ROTATION: Record<Orientation, number> = { 1: 0, 2: 270, 3: 90, 4: 180 };

export type CanvasStyle = {
  width: string;
  height: string;
  transform: string;
};

/** Size and rotation of the player canvas, centred in the viewport. */
export function canvasStyle(orientation: unknown): CanvasStyle {
  const value: Orientation = isOrientation(orientation) ? orientation : 1;
  const portrait = value === 2 || value === 3;
  return {
    width: portrait ? '100vh' : '100vw',
    height: portrait ? '100vw' : '100vh',
    transform: `translate(-50%, -50%) rotate(${ROTATION[value]}deg)`,
  };
}

/** The resolution the service is told for an orientation: portrait swaps the screen's sides. */
export function resolutionFor(orientation: Orientation, screenWidth: number, screenHeight: number) {
  const portrait = orientation === 2 || orientation === 3;
  return portrait ? { width: screenHeight, height: screenWidth } : { width: screenWidth, height: screenHeight };
}
