import { describe, expect, it, vi } from 'vitest';
import type { VueWrapper } from '@vue/test-utils';
import type { SyncStatus } from '../src/bridge/types';
import { expectedSlavesFor, wallReady } from '../src/model/sync';
import { fire } from './support/fakeMedia';
import { FakeShell } from './support/fakeShell';
import { boundShell, flush, mountApp, phase, useAppHarness } from './support/appHarness';

vi.mock('../src/media/hls', async () => {
  const { FakeHls } = await import('./support/fakeHls');
  return { loadHls: async () => ({ Hls: FakeHls, config: {} }) };
});

useAppHarness();

const NOW = Date.UTC(2024, 0, 2, 3, 4, 5);

const wallItems = [
  { type: 2, url: 'w1.png', showTime: 4000 },
  { type: 2, url: 'w2.png', showTime: 5000 },
  { type: 2, url: 'w3.png', showTime: 0 }, // takes cfgImageShowTime
];

function wallPlaylist(syncPlayInfo: Record<string, unknown>) {
  return { syncPlayInfo: { programs: wallItems, ...syncPlayInfo }, playConfig: { cfgImageShowTime: 6000 } };
}

const status = (fields: Partial<SyncStatus>): SyncStatus => ({
  role: 'master',
  connected: 0,
  expectedSlaves: 0,
  timeReady: 0,
  resourceReady: 0,
  offsetMs: 0,
  rttMs: 0,
  ...fields,
});

/** A shell that answers the sync commands; the test changes `current` to move the wall along. */
function wallShell(playlist: unknown, current: { status: SyncStatus }) {
  return boundShell(playlist, {
    start_sync_master: () => 'tcp://192.168.1.20:39000',
    update_master_host: () => null,
    get_master_host: () => '192.168.1.20:39000',
    start_sync_slave: () => null,
    mark_sync_resource_ready: () => null,
    get_sync_status: () => current.status,
    schedule_sync_play: () => null,
  });
}

/** Lets the deck show `index` after a "sync-play" order, as the backend would send it. */
async function playOrder(shell: FakeShell, wrapper: VueWrapper, index: number): Promise<void> {
  shell.emit('sync-play', { sequence: index + 1, programIndex: index, startAt: Date.now(), durationMs: 0 });
  await flush();
  const image = wrapper.findAll('.media-slot img').find((img) => img.attributes('src')?.endsWith(`w${index + 1}.png`));
  fire(image?.element, 'load');
  await flush();
}

describe('expected slaves and readiness', () => {
  it.each([
    [3, 2],
    [1, 0],
    [0, 0],
    [-4, 0],
    ['3', 2],
    [undefined, null],
    [null, null],
    ['three', null],
    [{}, null],
  ])('screenCount %j waits for %j slaves', (screenCount, expected) => {
    expect(expectedSlavesFor(screenCount)).toBe(expected);
  });

  it.each([
    [{ expectedSlaves: 0 }, true],
    [{ expectedSlaves: 2, connected: 2, timeReady: 2, resourceReady: 2 }, true],
    [{ expectedSlaves: 2, connected: 3, timeReady: 2, resourceReady: 2 }, true],
    [{ expectedSlaves: 2, connected: 2, timeReady: 1, resourceReady: 2 }, false],
    [{ expectedSlaves: 2, connected: 2, timeReady: 2, resourceReady: 1 }, false],
    [{ expectedSlaves: 2, connected: 1, timeReady: 2, resourceReady: 2 }, false],
  ])('%j is ready: %s', (fields, ready) => {
    expect(wallReady(status(fields))).toBe(ready);
  });
});

describe('master screen', () => {
  it.each([1, 0, -2])('with screenCount %i waits for nobody and orders item 0 at its first check, 3000 ms ahead', async (screenCount) => {
    vi.setSystemTime(NOW);
    const current = { status: status({ expectedSlaves: 0 }) };
    const shell = wallShell(wallPlaylist({ isMaster: true, screenCount }), current);
    const wrapper = await mountApp(shell);
    expect(phase(wrapper)).toBe('playing');
    expect(shell.argsOf('start_sync_master')).toEqual([{ expectedSlaves: 0 }]);
    expect(shell.argsOf('update_master_host')).toEqual([{ token: 'tok', host: 'tcp://192.168.1.20:39000' }]);
    const [order] = shell.argsOf('schedule_sync_play');
    expect(order.programIndex).toBe(0);
    expect(order.durationMs).toBe(4000);
    expect((order.startAt as number) - NOW).toBeGreaterThanOrEqual(3000);
    expect((order.startAt as number) - Date.now()).toBeLessThanOrEqual(3000);
  });

  it('without a usable screenCount hands null to the backend and fails start-up with its text', async () => {
    const shell = wallShell(wallPlaylist({ isMaster: 1 }), { status: status({}) });
    shell.handlers.start_sync_master = ({ expectedSlaves }) => {
      if (expectedSlaves === null) throw new Error('参数 expectedSlaves 无效');
      return 'x';
    };
    const wrapper = await mountApp(shell);
    expect(shell.argsOf('start_sync_master')).toEqual([{ expectedSlaves: null }]);
    expect(phase(wrapper)).toBe('error');
    expect(wrapper.find('.screen__text').text()).toBe('参数 expectedSlaves 无效');
    const polls = shell.argsOf('get_sync_status').length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(shell.argsOf('get_sync_status')).toHaveLength(polls); // no interval was started
  });

  it('on a three-screen wall orders item 0 once every count reaches 2, and each next item 800 ms after the last completes', async () => {
    const current = { status: status({ expectedSlaves: 2, connected: 2, timeReady: 1, resourceReady: 2 }) };
    const shell = wallShell(wallPlaylist({ isMaster: 1, screenCount: 3 }), current);
    const wrapper = await mountApp(shell);
    expect(shell.argsOf('start_sync_master')).toEqual([{ expectedSlaves: 2 }]);

    await vi.advanceTimersByTimeAsync(2000);
    expect(shell.argsOf('get_sync_status').length).toBeGreaterThanOrEqual(5);
    expect(shell.argsOf('schedule_sync_play')).toEqual([]);
    expect(wrapper.find('.media-slot--active').exists()).toBe(false); // the deck waits for orders

    current.status = status({ expectedSlaves: 2, connected: 2, timeReady: 2, resourceReady: 2 });
    await vi.advanceTimersByTimeAsync(500);
    const issuedAt = Date.now();
    await vi.advanceTimersByTimeAsync(3000); // later ticks only refresh
    expect(shell.argsOf('schedule_sync_play')).toEqual([{ programIndex: 0, startAt: issuedAt + 3000, durationMs: 4000 }]);

    await playOrder(shell, wrapper, 0);
    expect(wrapper.find('.media-slot--active img').attributes('src')).toContain('w1.png');
    await vi.advanceTimersByTimeAsync(3999);
    expect(shell.argsOf('schedule_sync_play')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.argsOf('schedule_sync_play')[1]).toEqual({ programIndex: 1, startAt: Date.now() + 800, durationMs: 5000 });
    // The deck stays on the finished item until the next order.
    expect(wrapper.find('.media-slot--active img').attributes('src')).toContain('w1.png');

    await playOrder(shell, wrapper, 2);
    await vi.advanceTimersByTimeAsync(6000);
    expect(shell.argsOf('schedule_sync_play')[2]).toEqual({ programIndex: 0, startAt: Date.now() + 800, durationMs: 4000 });
  });

  it('stops polling when the next playlist is applied', async () => {
    const current = { status: status({ expectedSlaves: 2 }) };
    let playlist: unknown = wallPlaylist({ isMaster: true, screenCount: 3 });
    const shell = wallShell(playlist, current);
    shell.handlers.load_playlist = () => playlist;
    const wrapper = await mountApp(shell);
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.argsOf('get_sync_status').length).toBeGreaterThan(1);

    playlist = { main: wallItems };
    window.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true }));
    await flush();
    await wrapper.find('.diagnostics-panel [data-action="reload"]').trigger('click');
    await flush();
    const polls = shell.argsOf('get_sync_status').length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(shell.argsOf('get_sync_status')).toHaveLength(polls);
    expect(shell.names()).toContain('stop_sync');
    expect(wrapper.find('.diagnostics-panel').text()).toContain('none');
  });
});

describe('slave screens and screens without a wall', () => {
  it.each([0, false, undefined])('isMaster %j makes a slave that joins the master and never orders', async (isMaster) => {
    const current = { status: status({ role: 'slave', connected: 1 }) };
    const shell = wallShell(wallPlaylist({ isMaster, screenCount: 3 }), current);
    const wrapper = await mountApp(shell);
    expect(shell.names().filter((name) => /sync|master/.test(name))).toEqual([
      'stop_sync',
      'get_master_host',
      'start_sync_slave',
      'mark_sync_resource_ready',
    ]);
    expect(shell.argsOf('start_sync_slave')).toEqual([{ endpoint: '192.168.1.20:39000' }]);

    await vi.advanceTimersByTimeAsync(3000);
    expect(shell.argsOf('get_sync_status')).toHaveLength(3);
    await playOrder(shell, wrapper, 0);
    await vi.advanceTimersByTimeAsync(10000);
    expect(shell.argsOf('schedule_sync_play')).toEqual([]);
    expect(wrapper.find('.media-slot--active img').attributes('src')).toContain('w1.png');
  });

  it('a screen without a wall calls no sync command when its items complete', async () => {
    const shell = wallShell({ main: wallItems, playConfig: { cfgImageShowTime: 6000 } }, { status: status({}) });
    const wrapper = await mountApp(shell);
    fire(wrapper.find('.media-slot img').element, 'load');
    await flush();
    await vi.advanceTimersByTimeAsync(4000);
    expect(shell.names().filter((name) => name !== 'stop_sync' && /sync|master/.test(name))).toEqual([]);
  });
});
