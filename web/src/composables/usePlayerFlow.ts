// The start-up road of the player: configuration, environment check,
// registration, binding, playlist, media cache, playback.
import { markRaw, nextTick } from 'vue';
import * as shell from '../bridge';
import { errorText, isShellPresent } from '../bridge';
import { evaluateCompatibility, hasBlockingCheck, allChecksPass } from '../model/compatibility';
import { detectCapabilities } from '../media/capabilities';
import { BROWSER_DEMO_DEVICE_ID, defaultConfig, isBound } from '../model/config';
import { demoPlaylist } from '../model/demo';
import { buildInitDeviceRequest } from '../model/device';
import { isOrientation, resolutionFor } from '../model/orientation';
import { collectCacheTargets, hasSyncInfo, normalizePlaylist } from '../model/playlist';
import { precacheTargets } from '../model/precache';
import { createRemoteControlClient, type RemoteCommand } from '../remote/client';
import { fill, texts } from '../texts';
import { emptySyncStatus, type AppContext } from './appState';

export const BINDING_POLL_MS = 3000;

export interface FlowPlugins {
  startSyncOrchestration(): Promise<void>;
  stopSyncStatusInterval(): void;
  handleRemoteCommand(command: RemoteCommand): void;
}

function screenSize() {
  return { width: window.screen.width, height: window.screen.height };
}

export function usePlayerFlow(ctx: AppContext, plugins: FlowPlugins) {
  const { state, handles } = ctx;
  // Counts playlist applications; one that a newer one overtook while it
  // waited for downloads stops there, so that only the newest connects.
  let applying = 0;

  function plainConfig() {
    return { ...state.config };
  }

  function stopBindingPoll(): void {
    if (handles.bindingPoll !== undefined) clearInterval(handles.bindingPoll);
    handles.bindingPoll = undefined;
  }

  /** Cancels the binding poll and the sync-status interval; the toast timer too when asked. */
  function stopTimers({ toast }: { toast: boolean }): void {
    stopBindingPoll();
    if (toast && handles.toastTimer !== undefined) {
      clearTimeout(handles.toastTimer);
      handles.toastTimer = undefined;
    }
    plugins.stopSyncStatusInterval();
  }

  function disconnectRemote(): void {
    handles.remote?.disconnect();
    handles.remote = undefined;
  }

  function stopSyncQuietly(): Promise<void> {
    return shell.stopSync().then(
      () => undefined,
      () => undefined,
    );
  }

  async function boot(): Promise<void> {
    state.phase = 'loading';
    state.errorDetail = '';
    state.statusText = texts.statusReadingConfig;
    state.report = null;
    state.compatibilityError = '';

    if (!isShellPresent()) {
      state.config = { ...defaultConfig(), deviceId: BROWSER_DEMO_DEVICE_ID };
      await applyPlaylist(demoPlaylist);
      return;
    }

    try {
      state.config = await shell.loadConfig();
    } catch (error) {
      state.phase = 'error';
      state.errorDetail = errorText(error);
      state.statusText = texts.initFailed;
      return;
    }
    await evaluateEnvironment();
  }

  async function evaluateEnvironment(): Promise<void> {
    if (state.phase !== 'compatibility') {
      state.phase = 'loading';
      state.statusText = texts.statusCheckingEnvironment;
    }
    state.compatibilityBusy = true;
    state.compatibilityError = '';
    try {
      const { apiHost, socketIoHost, cdnHost } = state.config;
      const [environment, probes] = await Promise.all([
        shell.getSystemEnvironment(),
        shell.probeServices([apiHost, socketIoHost, cdnHost]),
      ]);
      state.environment = environment;
      const capabilities = await detectCapabilities();
      state.report = evaluateCompatibility(environment, capabilities, plainConfig(), probes);
      if (!allChecksPass(state.report)) state.phase = 'compatibility';
      else await registerDevice();
    } catch (error) {
      state.compatibilityError = errorText(error);
      state.phase = 'compatibility';
    } finally {
      state.compatibilityBusy = false;
    }
  }

  async function registerDevice(): Promise<void> {
    if (hasBlockingCheck(state.report)) return;
    if (!isShellPresent()) {
      await applyPlaylist(demoPlaylist);
      return;
    }
    state.phase = 'loading';
    state.errorDetail = '';
    state.statusText = texts.statusRegistering;
    try {
      const screen = screenSize();
      const result = await shell.initializeDevice(buildInitDeviceRequest(state.environment, screen.width, screen.height));
      state.deviceCode = typeof result.deviceUniqueId === 'string' ? result.deviceUniqueId : '';
      state.unbindDisabled = result.unbindDisable === true;
      if (typeof result.authToken === 'string' && result.authToken !== '') {
        state.config.authToken = result.authToken;
        await shell.saveConfig(plainConfig());
        await loadAndPlay(result.programs);
      } else {
        state.phase = 'binding';
        state.statusText = texts.statusWaitingForBinding;
        startBindingPoll();
      }
    } catch (error) {
      state.phase = 'error';
      state.errorDetail = errorText(error);
      state.statusText = texts.initFailed;
    }
  }

  function startBindingPoll(): void {
    stopBindingPoll();
    const poll = setInterval(() => void bindingTick(poll), BINDING_POLL_MS);
    handles.bindingPoll = poll;
  }

  async function bindingTick(poll: ReturnType<typeof setInterval>): Promise<void> {
    let token: string | null;
    try {
      token = await shell.checkBindState(state.deviceCode, state.config.deviceId);
    } catch (error) {
      if (handles.bindingPoll === poll) state.statusText = fill(texts.statusBindingFailed, { error: errorText(error) });
      return;
    }
    // Ticks overlap; only the first one that sees the token carries on.
    if (!token || handles.bindingPoll !== poll) return;
    stopBindingPoll();
    state.statusText = texts.statusBound;
    try {
      await shell.loginByToken(token);
      state.config.authToken = token;
      await shell.saveConfig(plainConfig());
      await loadAndPlay();
    } catch (error) {
      state.statusText = fill(texts.statusBindingFailed, { error: errorText(error) });
    }
  }

  async function loadAndPlay(programs?: unknown): Promise<void> {
    const token = state.config.authToken;
    if (!token) throw new Error(texts.missingToken);
    state.statusText = texts.statusLoadingPlaylist;
    const playlist = programs !== undefined && programs !== null ? programs : await shell.loadPlaylist(token);
    await applyPlaylist(playlist);
    try {
      const orientation = await shell.loadScreenOrientation(token);
      if (orientation) await applyOrientation(orientation);
    } catch {
      // The programme plays on in the orientation it has.
    }
  }

  async function applyPlaylist(json: unknown): Promise<void> {
    const generation = ++applying;
    disconnectRemote();
    plugins.stopSyncStatusInterval();
    if (isShellPresent()) await stopSyncQuietly();
    if (generation !== applying) return;
    handles.syncStarted = false;
    state.syncStatus = emptySyncStatus();

    const playlist = normalizePlaylist(json);
    state.playlist = markRaw(playlist);
    if (playlist.main.length === 0 && !playlist.fullscreen) {
      state.phase = 'error';
      state.statusText = texts.noProgram;
      state.errorDetail = fill(texts.deviceNumber, { code: state.deviceCode || state.config.deviceId });
      return;
    }

    await precacheMedia();
    if (generation !== applying) return;
    state.phase = 'playing';
    await nextTick();
    if (generation !== applying) return;

    if (isBound(state.config)) {
      const remote = createRemoteControlClient(state.config.socketIoHost, state.config.authToken, {
        onCommand: (command) => plugins.handleRemoteCommand(command),
        onConnectionChange: (connected) => {
          if (handles.remote === remote) state.socketConnected = connected;
        },
      });
      handles.remote = remote;
      remote.connect();
    }
    if (hasSyncInfo(playlist) && isShellPresent()) await plugins.startSyncOrchestration();
  }

  async function precacheMedia(): Promise<void> {
    if (!isShellPresent()) return;
    const playlist = state.playlist;
    const items = [...playlist.main, ...playlist.floating, ...(playlist.fullscreen ? [playlist.fullscreen] : [])];
    await precacheTargets(collectCacheTargets(items, state.config.cdnHost), {
      cache: (target) => shell.cacheMedia(target.sourceUrl, target.mediaKind, target.program.expectedSha256),
      progress: (text) => {
        state.cacheProgress = text;
      },
      cached: (sourceUrl, localUrl) => {
        const next = new Map(state.cachedUrls);
        next.set(sourceUrl, localUrl);
        state.cachedUrls = markRaw(next);
      },
    });
  }

  async function reloadProgram(): Promise<void> {
    if (!isBound(state.config) || !isShellPresent()) {
      await applyPlaylist(demoPlaylist);
      return;
    }
    try {
      await loadAndPlay();
    } catch (error) {
      ctx.showToast(fill(texts.reloadFailed, { error: errorText(error) }));
    }
  }

  async function applyOrientation(value: unknown): Promise<void> {
    if (!isOrientation(value)) return;
    state.config.orientation = value;
    if (!isShellPresent()) return;
    await shell.saveConfig(plainConfig());
    if (isBound(state.config)) {
      const screen = screenSize();
      const { width, height } = resolutionFor(value, screen.width, screen.height);
      await shell.updateResolution(state.config.authToken, Math.round(width), Math.round(height));
    }
  }

  // A toast on screen keeps its timer, so that it still goes away.
  function resetBinding(): void {
    stopTimers({ toast: false });
    disconnectRemote();
    state.socketConnected = false;
    if (isShellPresent()) void stopSyncQuietly();
    state.config.authToken = '';
    state.config.orientation = 1;
    state.unbindDisabled = false;
  }

  /** Unbinding ordered by the service. */
  async function unbindFromService(): Promise<void> {
    resetBinding();
    if (isShellPresent()) {
      try {
        await shell.saveConfig(plainConfig());
      } catch {
        // The backend clears its own copy of the token when it is unbound.
      }
    }
    await boot();
  }

  /** Everything the page started, at unmount. */
  function shutdown(): void {
    stopTimers({ toast: true });
    disconnectRemote();
    if (isShellPresent()) void stopSyncQuietly();
  }

  return {
    boot,
    evaluateEnvironment,
    registerDevice,
    startBindingPoll,
    loadAndPlay,
    applyPlaylist,
    precacheMedia,
    reloadProgram,
    applyOrientation,
    resetBinding,
    unbindFromService,
    shutdown,
  };
}

export type PlayerFlow = ReturnType<typeof usePlayerFlow>;
