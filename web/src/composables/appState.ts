// Everything App holds: the reactive state behind the views, and the handles
// of its timers and connections.
import { markRaw, reactive } from 'vue';
import type { AppConfig, SyncStatus, SystemEnvironment } from '../bridge/types';
import type { CompatibilityReport } from '../model/compatibility';
import { defaultConfig } from '../model/config';
import { normalizePlaylist, type NormalizedPlaylist, type ProgramItem } from '../model/playlist';
import type { RemoteControlClient } from '../remote/client';
import { texts } from '../texts';

export type Phase = 'loading' | 'compatibility' | 'binding' | 'error' | 'playing';

export function emptySyncStatus(): SyncStatus {
  return { role: 'none', connected: 0, expectedSlaves: 0, timeReady: 0, resourceReady: 0, offsetMs: 0, rttMs: 0 };
}

/** What App needs of the player deck it shows. */
export interface DeckHandle {
  playIndex(index: number): void;
  readonly currentIndex: number;
  readonly currentProgram: ProgramItem | undefined;
}

export function createAppState() {
  return reactive({
    phase: 'loading' as Phase,
    statusText: texts.statusInitial as string,
    errorDetail: '',
    deviceCode: '',
    config: defaultConfig() as AppConfig,
    // Replaced whole, never changed in place: kept out of deep reactivity.
    playlist: markRaw(normalizePlaylist({})) as NormalizedPlaylist,
    cachedUrls: markRaw(new Map<string, string>()) as ReadonlyMap<string, string>,
    cacheProgress: '',
    socketConnected: false,
    diagnosticsOpen: false,
    toast: '',
    debugTriggerVisible: false,
    windowFullscreen: true,
    unbindDisabled: false,
    unbindDialogOpen: false,
    unbindBusy: false,
    unbindError: '',
    contextMenu: { open: false, x: 12, y: 12 },
    environment: null as SystemEnvironment | null,
    report: null as CompatibilityReport | null,
    compatibilityBusy: false,
    compatibilityError: '',
    syncStatus: emptySyncStatus(),
  });
}

export type AppState = ReturnType<typeof createAppState>;

export interface AppHandles {
  bindingPoll?: ReturnType<typeof setInterval>;
  toastTimer?: ReturnType<typeof setTimeout>;
  syncStatusInterval?: ReturnType<typeof setInterval>;
  remote?: RemoteControlClient;
  unsubscribeSyncPlay?: () => void;
  syncStarted: boolean;
  lastReportAt: number;
  deck?: DeckHandle;
}

export function createAppHandles(): AppHandles {
  return { syncStarted: false, lastReportAt: 0 };
}

/** What the parts of App share. */
export interface AppContext {
  state: AppState;
  handles: AppHandles;
  showToast(text: string): void;
}
