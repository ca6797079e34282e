// A shell bridge put into the page before it loads, answering the start-up
// commands with a given playlist. It lives only in the test browser.
import type { Page } from 'playwright-core';

export interface StubSpec {
  cdnHost: string;
  playlist: unknown;
}

export async function installShellStub(page: Page, spec: StubSpec): Promise<void> {
  await page.addInitScript((stub: StubSpec) => {
    const calls: string[] = [];
    (window as unknown as { __shellCalls: string[] }).__shellCalls = calls;
    const config = {
      apiHost: 'http://127.0.0.1:9/mapi',
      socketIoHost: 'http://127.0.0.1:9',
      cdnHost: stub.cdnHost,
      channelName: 'ORVANE',
      clientVersion: '0.1.0',
      authToken: '',
      deviceId: 'e2e-device',
      orientation: 1,
      maxCacheBytes: 10737418240,
      maxCacheFiles: 500,
    };
    const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
      load_config: () => config,
      save_config: () => null,
      get_system_environment: () => ({
        osName: 'Linux',
        osVersion: 'Debian GNU/Linux 12',
        osBuild: 'Linux Kernel 6.1.0',
        architecture: 'x86_64',
        cpuCount: 2,
        sse3Supported: true,
        webviewVersion: '2.50.6',
        totalMemoryBytes: 8589934592,
        availableMemoryBytes: 4294967296,
        cacheAvailableBytes: 107374182400,
        appDataWritable: true,
        appCacheWritable: true,
      }),
      probe_services: (args) =>
        (args.urls as string[]).map((url) => ({ url, reachable: true, latencyMs: 3, detail: 'HTTP 200' })),
      initialize_device: () => ({ deviceUniqueId: 'E2E', authToken: 'e2e-token', programs: stub.playlist, unbindDisable: false }),
      stop_sync: () => null,
      load_screen_orientation: () => null,
      cache_media: () => {
        throw new Error('offline');
      },
    };
    (window as unknown as { __PLAYER_SHELL__: unknown }).__PLAYER_SHELL__ = {
      invoke(name: string, args?: Record<string, unknown>) {
        calls.push(name);
        const answer = answers[name];
        if (!answer) return Promise.reject(new Error(`unknown command ${name}`));
        try {
          return Promise.resolve(answer(args ?? {}));
        } catch (error) {
          return Promise.reject(error);
        }
      },
      listen() {
        return () => {};
      },
    };
  }, spec);
}

/** Collects violations of the page's content security policy. */
export async function watchPolicy(page: Page): Promise<() => Promise<string[]>> {
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __policyViolations: string[] }).__policyViolations = seen;
    document.addEventListener('securitypolicyviolation', (event) => {
      seen.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  return () => page.evaluate(() => (window as unknown as { __policyViolations: string[] }).__policyViolations);
}
