// Switching between full-screen and window mode from the context menu.
import * as shell from '../bridge';
import { errorText, isShellPresent } from '../bridge';
import { fill, texts } from '../texts';
import type { AppContext } from './appState';

export function useWindowMode(ctx: AppContext) {
  const { state } = ctx;

  async function switchShellWindow(fullscreen: boolean): Promise<void> {
    if (fullscreen) {
      await shell.setDecorations(false);
      await shell.setFullscreen(true);
    } else {
      await shell.setFullscreen(false);
      await shell.setDecorations(true);
    }
    state.windowFullscreen = (await shell.isFullscreen()) === true;
  }

  async function switchDocument(fullscreen: boolean): Promise<void> {
    if (fullscreen) await document.documentElement.requestFullscreen();
    else if (document.fullscreenElement) await document.exitFullscreen();
    state.windowFullscreen = fullscreen;
  }

  async function toggleFullscreen(): Promise<void> {
    state.contextMenu.open = false;
    const target = !state.windowFullscreen;
    try {
      if (isShellPresent()) await switchShellWindow(target);
      else await switchDocument(target);
    } catch (error) {
      ctx.showToast(fill(texts.windowModeFailed, { error: errorText(error) }));
    }
  }

  return { toggleFullscreen };
}
