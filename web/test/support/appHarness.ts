// Mounting the whole App against a stand-in shell, with fake timers, media
// elements and WebSockets. Each test file still mocks hls.js itself (vi.mock is
// hoisted per file).
import { afterEach, beforeEach, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import App from '../../src/App.vue';
import { resetBridge, setBridge } from '../../src/bridge';
import { FakeHls } from './fakeHls';
import { installFakeMedia, settle } from './fakeMedia';
import { FakeShell, type CommandHandler } from './fakeShell';
import { FakeSocket } from './fakeSocket';

let mounted: VueWrapper | undefined;

/** Registers the set-up and clean-up every App test needs. */
export function useAppHarness(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    installFakeMedia();
    FakeHls.reset();
    FakeSocket.reset();
    vi.stubGlobal('WebSocket', FakeSocket);
    Object.defineProperty(window.screen, 'width', { value: 1920, configurable: true });
    Object.defineProperty(window.screen, 'height', { value: 1080, configurable: true });
  });

  afterEach(() => {
    mounted?.unmount();
    mounted = undefined;
    resetBridge();
    vi.unstubAllGlobals();
    vi.useRealTimers();
    document.body.innerHTML = '';
  });
}

export async function flush(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  await settle(20);
  await nextTick();
}

export async function mountApp(shell: FakeShell | null): Promise<VueWrapper> {
  setBridge(shell);
  mounted = mount(App, { attachTo: document.body });
  await flush();
  return mounted;
}

/** A shell whose device is already bound and plays `playlist`. */
export function boundShell(playlist: unknown, overrides: Record<string, CommandHandler> = {}): FakeShell {
  return FakeShell.standard({
    initialize_device: () => ({ deviceUniqueId: 'DEV123', authToken: 'tok', programs: playlist, unbindDisable: false }),
    load_playlist: () => playlist,
    ...overrides,
  });
}

export const phase = (wrapper: VueWrapper) => wrapper.find('.app-shell').attributes('data-phase');
export const toastText = (wrapper: VueWrapper) => (wrapper.find('.toast').exists() ? wrapper.find('.toast').text() : '');

export function press(key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, cancelable: true, ...init });
  window.dispatchEvent(event);
  return event;
}

export function rightClick(x = 100, y = 100): MouseEvent {
  const event = new MouseEvent('contextmenu', { clientX: x, clientY: y, cancelable: true, bubbles: true });
  window.dispatchEvent(event);
  return event;
}

/** The remote channel's current socket, joined. */
export function joinedSocket(): FakeSocket {
  const socket = FakeSocket.latest();
  if (socket.readyState !== FakeSocket.OPEN) socket.handshake();
  return socket;
}

export function sendCommand(socket: FakeSocket, type: string, param = ''): void {
  socket.receive(`42${JSON.stringify(['SEND', JSON.stringify({ type, param })])}`);
}
