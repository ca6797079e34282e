// Keyboard and window events that App answers in every phase.
import { isShellPresent } from '../bridge';
import * as shell from '../bridge';
import { placeContextMenu } from '../model/contextMenu';
import type { AppState } from './appState';

export interface WindowActions {
  cancelUnbind(): void;
  toggleDiagnostics(): void;
}

export function useWindowListeners(state: AppState, actions: WindowActions) {
  function closeContextMenu(): void {
    state.contextMenu.open = false;
  }

  function onKeydown(event: KeyboardEvent): void {
    if (event.key === 'Escape' && state.unbindDialogOpen) {
      event.preventDefault();
      actions.cancelUnbind();
      return;
    }
    if (event.key === 'Escape' && state.contextMenu.open) {
      event.preventDefault();
      closeContextMenu();
      return;
    }
    if (event.key === ',' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      actions.toggleDiagnostics();
    }
  }

  function onContextMenu(event: MouseEvent): void {
    event.preventDefault();
    event.stopPropagation();
    if (state.unbindDialogOpen) return;
    const { x, y } = placeContextMenu(event.clientX, event.clientY, window.innerWidth, window.innerHeight);
    state.contextMenu = { open: true, x, y };
    if (isShellPresent()) {
      shell.isFullscreen().then(
        (fullscreen) => {
          state.windowFullscreen = fullscreen === true;
        },
        () => undefined,
      );
    } else {
      state.windowFullscreen = document.fullscreenElement != null;
    }
  }

  function onFullscreenChange(): void {
    if (!isShellPresent()) state.windowFullscreen = document.fullscreenElement != null;
  }

  const closers = ['pointerdown', 'resize', 'blur'] as const;

  function attach(): void {
    window.addEventListener('keydown', onKeydown);
    window.addEventListener('contextmenu', onContextMenu);
    for (const name of closers) window.addEventListener(name, closeContextMenu);
    document.addEventListener('fullscreenchange', onFullscreenChange);
  }

  function detach(): void {
    window.removeEventListener('keydown', onKeydown);
    window.removeEventListener('contextmenu', onContextMenu);
    for (const name of closers) window.removeEventListener(name, closeContextMenu);
    document.removeEventListener('fullscreenchange', onFullscreenChange);
  }

  return { attach, detach, closeContextMenu };
}
