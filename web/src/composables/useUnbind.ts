// Unbinding the device from the operator controls: ask, confirm, run.
import * as shell from '../bridge';
import { errorText, isShellPresent } from '../bridge';
import { isBound } from '../model/config';
import { fill, texts } from '../texts';
import type { AppContext } from './appState';

export interface UnbindFlow {
  resetBinding(): void;
  boot(): Promise<void>;
}

export function useUnbind(ctx: AppContext, flow: UnbindFlow) {
  const { state } = ctx;

  function requestUnbind(): void {
    state.contextMenu.open = false;
    if (!isBound(state.config)) {
      ctx.showToast(texts.notBound);
      return;
    }
    if (state.unbindDisabled) {
      ctx.showToast(texts.unbindDisabled);
      return;
    }
    state.unbindError = '';
    state.unbindDialogOpen = true;
  }

  function cancelUnbind(): void {
    if (state.unbindBusy) return;
    state.unbindDialogOpen = false;
    state.unbindError = '';
  }

  async function confirmUnbind(): Promise<void> {
    if (state.unbindBusy) return;
    if (!isShellPresent()) {
      state.unbindDialogOpen = false;
      ctx.showToast(texts.demoCannotUnbind);
      return;
    }
    state.unbindBusy = true;
    state.unbindError = '';
    try {
      try {
        await shell.unbindDevice();
      } catch (error) {
        state.unbindError = fill(texts.unbindFailed, { error: errorText(error) });
        return;
      }
      flow.resetBinding();
      state.unbindDialogOpen = false;
      await flow.boot();
    } finally {
      state.unbindBusy = false;
    }
  }

  return { requestUnbind, cancelUnbind, confirmUnbind };
}
