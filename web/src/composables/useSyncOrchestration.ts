// The front end's side of a video wall: the deck is scheduled by "sync-play"
// orders instead of advancing by itself. Starting the master or slave role,
// the readiness check and the play orders are not written yet.
import type { SyncPlayEvent } from '../bridge/types';
import type { ProgramItem } from '../model/playlist';
import type { AppContext } from './appState';

export function useSyncOrchestration(ctx: AppContext) {
  function stopSyncStatusInterval(): void {
    if (ctx.handles.syncStatusInterval !== undefined) clearInterval(ctx.handles.syncStatusInterval);
    ctx.handles.syncStatusInterval = undefined;
  }

  async function startSyncOrchestration(): Promise<void> {
    stopSyncStatusInterval();
  }

  function onDeckComplete(_item: ProgramItem, _index: number): void {}

  function onSyncPlay(event: SyncPlayEvent): void {
    const index = Number(event?.programIndex);
    if (Number.isFinite(index)) ctx.handles.deck?.playIndex(index);
  }

  return { startSyncOrchestration, stopSyncStatusInterval, onDeckComplete, onSyncPlay };
}
