// What the service's remote commands do, and the reports sent back over the
// channel.
import * as shell from '../bridge';
import { errorText, isShellPresent } from '../bridge';
import { isBound } from '../model/config';
import { ListType, normalizeItem, ProgramType, type ProgramItem } from '../model/playlist';
import type { RemoteCommand } from '../remote/client';
import { deviceReport, playbackReport, playbackReportDue } from '../remote/reports';
import { texts } from '../texts';
import type { AppContext } from './appState';
import type { PlayerFlow } from './usePlayerFlow';

/** The operations of App that remote commands start. */
export type RemoteFlow = Pick<PlayerFlow, 'reloadProgram' | 'unbindFromService' | 'applyPlaylist' | 'applyOrientation'>;

function quietly(what: string, work: Promise<unknown>): void {
  work.catch((error: unknown) => console.warn(what, errorText(error)));
}

/**
 * `flow` gives App's operations (reload, orientation, unbinding, playlists);
 * it is a getter because the flow itself hands commands to this module.
 */
export function useRemoteCommands(ctx: AppContext, flow: () => RemoteFlow) {
  const { state, handles } = ctx;

  /** Plays a live stream or a web page alone, full-screen, until the next reload. */
  function playFullscreenApp(type: number, url: string): Promise<void> {
    const item = normalizeItem({ type, listType: ListType.FULLSCREEN, url, showTime: 0 });
    return flow().applyPlaylist({ apps: [item] });
  }

  function handleRemoteCommand(command: RemoteCommand): void {
    switch (command.type) {
      case '1':
        quietly('reload', flow().reloadProgram());
        break;
      case '3':
        quietly('unbind', flow().unbindFromService());
        break;
      case '4':
        state.debugTriggerVisible = true;
        state.diagnosticsOpen = true;
        break;
      case '5':
        state.debugTriggerVisible = false;
        state.diagnosticsOpen = false;
        break;
      case '6':
        quietly('live', playFullscreenApp(ProgramType.LIVE, command.param));
        break;
      case '7':
        quietly('website', playFullscreenApp(ProgramType.WEBSITE, command.param));
        break;
      case '8':
        ctx.showToast(command.param);
        break;
      case '10':
        if (isShellPresent()) quietly('exit', shell.exitApp());
        break;
      case '12':
        quietly('orientation', flow().applyOrientation(Number(command.param)));
        break;
      case '13':
        if (isShellPresent()) quietly('restart', shell.restartApp());
        break;
      case '14':
        sendWindowsLogs();
        break;
      default:
        console.info(texts.unhandledRemoteCommand, command);
    }
  }

  /** Reports the item the deck started, at most once every 3000 ms. */
  function reportPlayback(item: ProgramItem, _index: number): void {
    if (!isBound(state.config)) return;
    const now = Date.now();
    if (!playbackReportDue(now, handles.lastReportAt)) return;
    handles.lastReportAt = now;
    handles.remote?.emit('ADLOG', JSON.stringify(playbackReport(state.config.authToken, item)));
  }

  function sendWindowsLogs(): void {
    const report = deviceReport({
      config: state.config,
      environment: state.environment,
      userAgent: navigator.userAgent,
      screenWidth: window.screen.width,
      screenHeight: window.screen.height,
      mainItems: state.playlist.main.length,
      now: new Date(),
    });
    handles.remote?.emit('WINDOWS_LOGS', JSON.stringify(report));
  }

  return { handleRemoteCommand, reportPlayback, sendWindowsLogs, playFullscreenApp };
}
