// Copying the compatibility report to the system clipboard, with the page's
// copy command as the fallback when the clipboard refuses.
import { diagnosticText } from '../model/compatibilitySummary';
import { texts } from '../texts';
import type { AppContext } from './appState';

/** Copies through a hidden text field and the page's copy command; true when that worked. */
export function copyWithTextField(text: string): boolean {
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.setAttribute('aria-hidden', 'true');
  Object.assign(field.style, { position: 'fixed', top: '0', left: '0', width: '1px', height: '1px', opacity: '0' });
  document.body.appendChild(field);
  try {
    field.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    field.remove();
  }
}

async function writeClipboard(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard?.writeText) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function useDiagnosticCopy(ctx: AppContext) {
  async function copyDiagnostics(): Promise<void> {
    const report = ctx.state.report;
    if (!report) {
      ctx.showToast(texts.noDiagnostics);
      return;
    }
    const text = diagnosticText(report, ctx.state.config.clientVersion);
    const copied = (await writeClipboard(text)) || copyWithTextField(text);
    ctx.showToast(copied ? texts.diagnosticsCopied : texts.copyFailed);
  }

  return { copyDiagnostics };
}
