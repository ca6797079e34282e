// The front end's side of a video wall: the master waits for its slaves, then
// orders every item to start at one instant on all screens; every screen plays
// what the "sync-play" orders name instead of advancing by itself.
import * as shell from '../bridge';
import type { SyncPlayEvent } from '../bridge/types';
import { playDurationMs, type ProgramItem } from '../model/playlist';
import {
  FIRST_ORDER_DELAY_MS,
  MASTER_POLL_MS,
  NEXT_ORDER_DELAY_MS,
  SLAVE_POLL_MS,
  deckProgramsOf,
  expectedSlavesFor,
  isMasterScreen,
  wallReady,
} from '../model/sync';
import type { AppContext } from './appState';

const ignore = () => undefined;

export function useSyncOrchestration(ctx: AppContext) {
  const { state, handles } = ctx;
  // Changes whenever an orchestration is stopped, so that the awaits of an
  // older one end without touching the newer one's state.
  let generation = 0;

  function stopSyncStatusInterval(): void {
    generation += 1;
    if (handles.syncStatusInterval !== undefined) clearInterval(handles.syncStatusInterval);
    handles.syncStatusInterval = undefined;
  }

  async function refreshSyncStatus(own = generation): Promise<void> {
    const status = await shell.getSyncStatus();
    if (own === generation) state.syncStatus = status;
  }

  async function checkSyncReady(own = generation): Promise<void> {
    await refreshSyncStatus(own);
    if (own !== generation || handles.syncStarted) return;
    if (!wallReady(state.syncStatus)) return;
    handles.syncStarted = true;
    await scheduleProgram(0, FIRST_ORDER_DELAY_MS);
  }

  async function scheduleProgram(index: number, delayMs: number): Promise<void> {
    const item = deckProgramsOf(state.playlist)[index];
    if (!item) return;
    const durationMs = playDurationMs(item, state.playlist.playConfig.cfgImageShowTime);
    await shell.scheduleSyncPlay(index, Date.now() + delayMs, durationMs);
  }

  async function startSyncOrchestration(): Promise<void> {
    stopSyncStatusInterval();
    const own = generation;
    const info = state.playlist.syncPlayInfo;
    const token = state.config.authToken;
    if (isMasterScreen(info)) {
      const endpoint = await shell.startSyncMaster(expectedSlavesFor(info?.screenCount));
      await shell.updateMasterHost(token, endpoint);
      if (own !== generation) return;
      handles.syncStatusInterval = setInterval(() => void checkSyncReady(own).catch(ignore), MASTER_POLL_MS);
      await checkSyncReady(own);
    } else {
      const endpoint = await shell.getMasterHost(token);
      await shell.startSyncSlave(endpoint);
      await shell.markSyncResourceReady();
      if (own !== generation) return;
      handles.syncStatusInterval = setInterval(() => void refreshSyncStatus(own).catch(ignore), SLAVE_POLL_MS);
    }
  }

  function onDeckComplete(_item: ProgramItem, index: number): void {
    if (state.syncStatus.role !== 'master') return;
    const count = deckProgramsOf(state.playlist).length;
    if (count === 0) return;
    void scheduleProgram((index + 1) % count, NEXT_ORDER_DELAY_MS).catch(ignore);
  }

  function onSyncPlay(event: SyncPlayEvent): void {
    const index = Number(event?.programIndex);
    if (Number.isFinite(index)) handles.deck?.playIndex(index);
    void refreshSyncStatus().catch(ignore);
  }

  return {
    startSyncOrchestration,
    stopSyncStatusInterval,
    refreshSyncStatus: () => refreshSyncStatus(),
    checkSyncReady: () => checkSyncReady(),
    scheduleProgram,
    onDeckComplete,
    onSyncPlay,
  };
}
