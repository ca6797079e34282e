// The one place that talks to the native shell's script bridge. Tests replace
// it with `setBridge`.

export type Unsubscribe = () => void;

export interface ShellBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(name: string, handler: (payload: unknown) => void): Unsubscribe | Promise<Unsubscribe>;
}

declare global {
  interface Window {
    __PLAYER_SHELL__?: ShellBridge;
  }
}

// undefined: use the window's bridge; null: behave as a plain browser.
let override: ShellBridge | null | undefined;

/** Replaces the shell bridge (a fake in tests); `null` makes the page run without a shell. */
export function setBridge(bridge: ShellBridge | null): void {
  override = bridge;
}

/** Returns to the bridge the shell puts on the window. */
export function resetBridge(): void {
  override = undefined;
}

function currentBridge(): ShellBridge | undefined {
  if (override !== undefined) return override ?? undefined;
  return typeof window !== 'undefined' ? window.__PLAYER_SHELL__ : undefined;
}

/** True when the page runs inside the player's window shell. */
export function isShellPresent(): boolean {
  return currentBridge() !== undefined;
}

/** The failure's own text, unchanged. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

const NO_SHELL = 'no shell';

/** Calls a shell command; rejects with an Error carrying the command's text unchanged. */
export async function invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = currentBridge();
  if (!bridge) throw new Error(NO_SHELL);
  try {
    return (await bridge.invoke(name, args)) as T;
  } catch (error) {
    throw error instanceof Error ? error : new Error(errorText(error));
  }
}

/** Subscribes to a shell event; resolves once the subscription is in place. */
export async function listen<T>(name: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  const bridge = currentBridge();
  if (!bridge) return () => {};
  return await bridge.listen(name, (payload) => handler(payload as T));
}
