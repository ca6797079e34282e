/** Longest delay a browser timer honours; longer ones would fire at once. */
export const MAX_TIMER_DELAY = 2_147_483_647;

export function timerDelay(ms: number): number {
  return Math.min(Math.max(0, ms), MAX_TIMER_DELAY);
}
