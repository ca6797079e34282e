// App's state and operations, put together, with the page's lifecycle.
import { computed, onBeforeUnmount, onMounted } from 'vue';
import * as shell from '../bridge';
import { errorText, isShellPresent, listen } from '../bridge';
import type { AppConfig, SyncPlayEvent } from '../bridge/types';
import { demoPlaylist } from '../model/demo';
import { canvasStyle } from '../model/orientation';
import { hasSyncInfo, type ProgramItem } from '../model/playlist';
import { deckProgramsOf } from '../model/sync';
import { texts } from '../texts';
import { createAppHandles, createAppState, type AppContext, type DeckHandle } from './appState';
import { usePlayerFlow, type PlayerFlow } from './usePlayerFlow';
import { useDiagnosticCopy } from './useDiagnosticCopy';
import { useRemoteCommands } from './useRemoteCommands';
import { useSyncOrchestration } from './useSyncOrchestration';
import { useToast } from './useToast';
import { useUnbind } from './useUnbind';
import { useWindowListeners } from './useWindowListeners';
import { useWindowMode } from './useWindowMode';

export function usePlayerApp() {
  const state = createAppState();
  const handles = createAppHandles();
  const toast = useToast(state, handles);
  const ctx: AppContext = { state, handles, showToast: toast.showToast };

  const sync = useSyncOrchestration(ctx);
  const remote = useRemoteCommands(ctx, () => flow);
  const flow: PlayerFlow = usePlayerFlow(ctx, {
    startSyncOrchestration: sync.startSyncOrchestration,
    stopSyncStatusInterval: sync.stopSyncStatusInterval,
    handleRemoteCommand: remote.handleRemoteCommand,
  });
  const unbind = useUnbind(ctx, flow);
  const diagnosticCopy = useDiagnosticCopy(ctx);
  const windowMode = useWindowMode(ctx);

  function toggleDiagnostics(): void {
    state.diagnosticsOpen = !state.diagnosticsOpen;
  }

  const windowListeners = useWindowListeners(state, { cancelUnbind: unbind.cancelUnbind, toggleDiagnostics });

  // What the playing viewport shows.
  const deckPrograms = computed<readonly ProgramItem[]>(() => deckProgramsOf(state.playlist));
  const deckSettings = computed(() => ({
    imageFullScreen: state.playlist.playConfig.cfgImageFullScreen === 1,
    videoFullScreen: state.playlist.playConfig.cfgVideoFullScreen === 1,
    imageShowTime: state.playlist.playConfig.cfgImageShowTime,
    externallyScheduled: hasSyncInfo(state.playlist),
  }));
  const showOverlay = computed(() => !state.playlist.fullscreen);
  const canvas = computed(() => canvasStyle(state.config.orientation));

  function setDeck(deck: DeckHandle | null): void {
    handles.deck = deck ?? undefined;
  }

  // Deck events.
  function onDeckChange(item: ProgramItem, index: number): void {
    remote.reportPlayback(item, index);
  }
  function onDeckComplete(item: ProgramItem, index: number): void {
    sync.onDeckComplete(item, index);
  }
  function onDeckError(message: string, item: ProgramItem | undefined): void {
    toast.showToast(item?.url ? `${message}\n${item.url}` : message);
  }

  // Error screen.
  const retry = () => void flow.boot();
  const openDiagnostics = () => {
    state.diagnosticsOpen = true;
  };
  const playDemo = () => void flow.applyPlaylist(demoPlaylist);

  // Compatibility view.
  const compatibility = {
    retry: () => void (isShellPresent() ? flow.evaluateEnvironment() : flow.boot()),
    continue: () => void flow.registerDevice(),
    copy: () => void diagnosticCopy.copyDiagnostics(),
    exit: () => exitApp(),
  };

  // Diagnostics panel.
  async function saveDiagnostics(config: AppConfig): Promise<void> {
    state.config = { ...config };
    if (isShellPresent()) {
      try {
        await shell.saveConfig({ ...config });
      } catch (error) {
        toast.showToast(errorText(error));
        return;
      }
    }
    state.diagnosticsOpen = false;
    toast.showToast(texts.configSaved);
  }
  const reloadFromDiagnostics = () => void flow.reloadProgram();
  const closeDiagnostics = () => {
    state.diagnosticsOpen = false;
  };

  function exitApp(): void {
    state.contextMenu.open = false;
    if (!isShellPresent()) {
      toast.showToast(texts.demoCannotExit);
      return;
    }
    void shell.exitApp().catch(() => undefined);
  }

  onMounted(async () => {
    windowListeners.attach();
    if (isShellPresent()) {
      try {
        handles.unsubscribeSyncPlay = await listen<SyncPlayEvent>('sync-play', sync.onSyncPlay);
      } catch (error) {
        console.warn('sync-play', errorText(error));
      }
    }
    await flow.boot();
  });

  onBeforeUnmount(() => {
    flow.shutdown();
    handles.unsubscribeSyncPlay?.();
    handles.unsubscribeSyncPlay = undefined;
    windowListeners.detach();
  });

  return {
    state,
    flow,
    unbind,
    toggleDiagnostics,
    closeContextMenu: windowListeners.closeContextMenu,
    deckPrograms,
    deckSettings,
    showOverlay,
    canvas,
    setDeck,
    onDeckChange,
    onDeckComplete,
    onDeckError,
    retry,
    openDiagnostics,
    playDemo,
    compatibility,
    saveDiagnostics,
    reloadFromDiagnostics,
    closeDiagnostics,
    exitApp,
    toggleFullscreen: () => void windowMode.toggleFullscreen(),
    isShellPresent,
  };
}
