import type { AppHandles, AppState } from './appState';

export const TOAST_MS = 8000;

/** A toast line: a new one replaces the old and is shown for the full time. */
export function useToast(state: AppState, handles: AppHandles) {
  function showToast(text: string): void {
    state.toast = text;
    if (handles.toastTimer !== undefined) clearTimeout(handles.toastTimer);
    handles.toastTimer = setTimeout(() => {
      handles.toastTimer = undefined;
      state.toast = '';
    }, TOAST_MS);
  }

  function cancelToastTimer(): void {
    if (handles.toastTimer !== undefined) clearTimeout(handles.toastTimer);
    handles.toastTimer = undefined;
  }

  return { showToast, cancelToastTimer };
}
