// Rules of the front end's side of a video wall.
import type { SyncStatus } from '../bridge/types';
import type { NormalizedPlaylist, ProgramItem, SyncPlayInfo } from './playlist';

/** Lead time of the wall's first item, and of each following one. */
export const FIRST_ORDER_DELAY_MS = 3000;
export const NEXT_ORDER_DELAY_MS = 800;
export const MASTER_POLL_MS = 500;
export const SLAVE_POLL_MS = 1000;

/** What the deck plays: the full-screen item alone, else the main list (the wall's list under sync). */
export function deckProgramsOf(playlist: NormalizedPlaylist): readonly ProgramItem[] {
  return playlist.fullscreen ? [playlist.fullscreen] : playlist.main;
}

export function isMasterScreen(info: SyncPlayInfo | undefined): boolean {
  return Boolean(info?.isMaster);
}

/**
 * How many slaves the master waits for: one less than the wall's screens, never
 * below 0. A count that is missing or not a number gives null, which the
 * backend refuses.
 */
export function expectedSlavesFor(screenCount: unknown): number | null {
  let count: number;
  if (typeof screenCount === 'number') count = screenCount;
  else if (typeof screenCount === 'string' && screenCount.trim() !== '') count = Number(screenCount);
  else return null;
  return Number.isFinite(count) ? Math.max(0, count - 1) : null;
}

/** The wall may start once every expected slave is connected, time-aligned and has its media. */
export function wallReady(status: SyncStatus): boolean {
  const expected = status.expectedSlaves;
  if (expected === 0) return true;
  return status.connected >= expected && status.timeReady >= expected && status.resourceReady >= expected;
}
