// A shell bridge in memory: commands answer from a table the test sets up,
// and every call is recorded.
import type { ShellBridge } from '../../src/bridge/shell';
import type { AppConfig, SystemEnvironment } from '../../src/bridge/types';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export const shellConfig = (fields: Partial<AppConfig> = {}): AppConfig => ({
  apiHost: 'http://cms.test/mapi',
  socketIoHost: 'http://cms.test:8387',
  cdnHost: 'http://cdn.test/',
  channelName: 'ORVANE',
  clientVersion: '0.1.0',
  authToken: '',
  deviceId: 'f00dfeedf00dfeedf00dfeedf00dfeed',
  orientation: 1,
  maxCacheBytes: 10737418240,
  maxCacheFiles: 500,
  ...fields,
});

export const linuxEnvironment = (): SystemEnvironment => ({
  osName: 'Linux',
  osVersion: 'Debian GNU/Linux 12',
  osBuild: 'Linux Kernel 6.1.0',
  architecture: 'x86_64',
  cpuCount: 4,
  sse3Supported: true,
  webviewVersion: '2.50.6',
  totalMemoryBytes: 8 * 1024 ** 3,
  availableMemoryBytes: 4 * 1024 ** 3,
  cacheAvailableBytes: 100 * 1024 ** 3,
  appDataWritable: true,
  appCacheWritable: true,
});

export class FakeShell implements ShellBridge {
  readonly calls: { name: string; args: Record<string, unknown> }[] = [];
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(public handlers: Record<string, CommandHandler> = {}) {}

  static standard(overrides: Record<string, CommandHandler> = {}): FakeShell {
    return new FakeShell({
      load_config: () => shellConfig(),
      save_config: () => null,
      get_system_environment: () => linuxEnvironment(),
      probe_services: ({ urls }) =>
        (urls as string[]).map((url) => ({ url, reachable: true, latencyMs: 12, detail: 'HTTP 200' })),
      initialize_device: () => ({ deviceUniqueId: 'DEV123', unbindDisable: false }),
      stop_sync: () => null,
      load_screen_orientation: () => null,
      update_resolution: () => null,
      cache_media: ({ sourceUrl }) => ({ localUrl: `http://127.0.0.1:1/media/${encodeURIComponent(String(sourceUrl))}` }),
      ...overrides,
    });
  }

  invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
    const copy = args === undefined ? {} : JSON.parse(JSON.stringify(args));
    this.calls.push({ name, args: copy });
    const handler = this.handlers[name];
    if (!handler) return Promise.reject(new Error(`未知命令 ${name}`));
    try {
      return Promise.resolve(handler(copy));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(name: string, handler: (payload: unknown) => void): () => void {
    const set = this.listeners.get(name) ?? new Set();
    set.add(handler);
    this.listeners.set(name, set);
    return () => set.delete(handler);
  }

  emit(name: string, payload: unknown): void {
    for (const handler of this.listeners.get(name) ?? []) handler(payload);
  }

  listenerCount(name: string): number {
    return this.listeners.get(name)?.size ?? 0;
  }

  names(): string[] {
    return this.calls.map((call) => call.name);
  }

  argsOf(name: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.name === name).map((call) => call.args);
  }
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
