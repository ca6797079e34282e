import { describe, expect, it, vi } from 'vitest';
import { createAppHandles, createAppState, type AppContext } from '../src/composables/appState';
import { useRemoteCommands } from '../src/composables/useRemoteCommands';
import { normalizeItem, ProgramType } from '../src/model/playlist';
import { deviceInfo } from '../src/remote/reports';
import { FakeHls } from './support/fakeHls';
import { fire } from './support/fakeMedia';
import { shellConfig } from './support/fakeShell';
import { FakeSocket } from './support/fakeSocket';
import { boundShell, flush, joinedSocket, mountApp, phase, sendCommand, toastText, useAppHarness } from './support/appHarness';

vi.mock('../src/media/hls', async () => {
  const { FakeHls } = await import('./support/fakeHls');
  return { loadHls: async () => ({ Hls: FakeHls, config: {} }) };
});

useAppHarness();

const playlist = {
  main: [
    { type: 2, url: 'a.png', showTime: 5000, resourceId: 12 },
    { type: 2, url: 'b.png', showTime: 5000 },
  ],
  marquee: { type: 5, text: '欢迎光临' },
};

describe('remote commands through the channel', () => {
  async function playing(overrides = {}) {
    const shell = boundShell(playlist, {
      exit_app: () => null,
      restart_app: () => null,
      ...overrides,
    });
    const wrapper = await mountApp(shell);
    expect(phase(wrapper)).toBe('playing');
    return { shell, wrapper, socket: joinedSocket() };
  }

  it('shows a message, the DEBUG button and the panel, and hides them again', async () => {
    const { wrapper, socket } = await playing();
    expect(wrapper.find('.diagnostics-panel').exists()).toBe(false);
    sendCommand(socket, '8', '今日 18:00 闭馆');
    sendCommand(socket, '4');
    await flush();
    expect(toastText(wrapper)).toBe('今日 18:00 闭馆');
    expect(wrapper.find('.debug-trigger').exists()).toBe(true);
    expect(wrapper.find('.diagnostics-panel').text()).toContain('已连接');
    sendCommand(socket, '5');
    await flush();
    expect(wrapper.find('.debug-trigger').exists()).toBe(false);
    expect(wrapper.find('.diagnostics-panel').exists()).toBe(false);
  });

  it.each([
    ['10', 'exit_app'],
    ['13', 'restart_app'],
  ])('command %s calls %s', async (type, command) => {
    const { shell, socket } = await playing();
    sendCommand(socket, type);
    await flush();
    expect(shell.names()).toContain(command);
  });

  it('rotates for "12" with a valid orientation and ignores other values', async () => {
    const { shell, wrapper, socket } = await playing();
    const saves = () => shell.argsOf('save_config').length;
    const before = saves();
    sendCommand(socket, '12', '5');
    sendCommand(socket, '12', 'left');
    await flush();
    expect(saves()).toBe(before);
    sendCommand(socket, '12', '2');
    await flush();
    expect(wrapper.find('.player-canvas').attributes('style')).toContain('rotate(270deg)');
    expect(shell.argsOf('update_resolution').at(-1)).toEqual({ token: 'tok', width: 1080, height: 1920 });
  });

  it('reloads the programme for "1" and reconnects with a fresh client', async () => {
    const { shell, socket } = await playing();
    sendCommand(socket, '1');
    await flush();
    expect(shell.argsOf('load_playlist')).toEqual([{ token: 'tok' }]);
    expect(socket.closeCalls).toBe(1);
    expect(FakeSocket.created).toHaveLength(2);
  });

  it('plays a stream full-screen for "6" and a web page for "7", without the overlay', async () => {
    const { wrapper, socket } = await playing();
    expect(wrapper.find('.overlay-marquee').exists()).toBe(true);
    sendCommand(socket, '6', 'http://live.test/hall.m3u8');
    await flush();
    expect(FakeHls.instances.at(-1)?.source).toBe('http://live.test/hall.m3u8');
    expect(wrapper.find('.overlay-layer').exists()).toBe(false);

    sendCommand(joinedSocket(), '7', 'https://news.test/board');
    await flush();
    expect(wrapper.find('.player-deck iframe').attributes('src')).toBe('https://news.test/board');
  });

  it('unbinds for "3": forgets the token, saves, and starts over at binding', async () => {
    const { shell, wrapper, socket } = await playing();
    shell.handlers.initialize_device = () => ({ deviceUniqueId: 'DEV123', unbindDisable: false });
    sendCommand(socket, '3');
    await flush();
    expect(shell.argsOf('save_config').at(-1)).toMatchObject({ config: { authToken: '', orientation: 1 } });
    expect(shell.names()).not.toContain('unbind_device');
    expect(phase(wrapper)).toBe('binding');
    expect(socket.closeCalls).toBe(1);
  });

  it('sends the device report for "14"', async () => {
    const { socket } = await playing();
    vi.setSystemTime(new Date('2024-06-01T08:30:00.250Z'));
    sendCommand(socket, '14');
    await flush();
    const [name, payload] = socket.events().at(-1)!;
    expect(name).toBe('WINDOWS_LOGS');
    expect(JSON.parse(payload)).toEqual({
      Token: 'tok',
      DeviceId: 'f00dfeedf00dfeedf00dfeedf00dfeed',
      DeviceInfo: 'Linux Debian GNU/Linux 12; Linux Kernel 6.1.0; x86_64; WebKitGTK 2.50.6',
      ScreenOrientation: 1,
      ScreenWidth: 1920,
      ScreenHeight: 1080,
      ClientVersion: '0.1.0',
      ClientChannel: 'ORVANE',
      ClientTime: '2024-06-01T08:30:00.250Z',
      Programs_Main: 2,
    });
    expect(Object.keys(JSON.parse(payload))).toEqual([
      'Token',
      'DeviceId',
      'DeviceInfo',
      'ScreenOrientation',
      'ScreenWidth',
      'ScreenHeight',
      'ClientVersion',
      'ClientChannel',
      'ClientTime',
      'Programs_Main',
    ]);
  });

  it.each([
    ['an unknown type', `42${JSON.stringify(['SEND', '{"type":"99","param":"x"}'])}`, { type: '99', param: 'x' }],
    ['an array payload', `42${JSON.stringify(['SEND', '[1,2]'])}`, { type: '', param: '' }],
  ])('logs %s as unhandled and changes nothing', async (_name, frame, command) => {
    const { shell, wrapper, socket } = await playing();
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const calls = shell.calls.length;
    socket.receive(frame);
    await flush();
    expect(info).toHaveBeenCalledWith('未处理的远程指令', command);
    expect(shell.calls.length).toBe(calls);
    expect(phase(wrapper)).toBe('playing');
  });

  it('reports the item on screen as ADLOG', async () => {
    const { wrapper, socket } = await playing();
    fire(wrapper.find('.player-deck img').element, 'load');
    await flush();
    expect(socket.events()).toEqual([['ADLOG', JSON.stringify({ authToken: 'tok', resourceId: 12 })]]);
  });
});

describe('playback reports', () => {
  function reporter(authToken = 'tok') {
    const state = createAppState();
    state.config = shellConfig({ authToken });
    const handles = createAppHandles();
    const emit = vi.fn();
    handles.remote = { emit } as unknown as AppContext['handles']['remote'];
    const ctx: AppContext = { state, handles, showToast: () => {} };
    const commands = useRemoteCommands(ctx, () => {
      throw new Error('no flow needed');
    });
    const sent = () => emit.mock.calls.map(([name, payload]) => [name, JSON.parse(payload as string)]);
    return { commands, sent, handles };
  }

  it.each([
    ['a resource id wins over a website id', { type: 2, resourceId: 12, websiteId: 5 }, { resourceId: 12 }],
    ['a website id', { type: 3, url: 'https://x.test', websiteId: 5 }, { websiteId: 5 }],
    ['a live stream without ids', { type: 6, url: 'http://live.test/a.m3u8' }, { liveId: 'http://live.test/a.m3u8' }],
    ['a video without ids', { type: 1, url: 'v.mp4', resourceId: 0 }, {}],
  ])('%s', (_name, item, fields) => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const { commands, sent } = reporter();
    commands.reportPlayback(normalizeItem(item), 0);
    expect(sent()).toEqual([['ADLOG', { authToken: 'tok', ...fields }]]);
    vi.useRealTimers();
  });

  it('reports once for changes within 3000 ms, never later, and counts dropped reports too', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const { commands, sent, handles } = reporter();
    const item = (resourceId: number) => normalizeItem({ type: ProgramType.IMAGE, resourceId });
    commands.reportPlayback(item(1), 0);
    vi.advanceTimersByTime(2000);
    commands.reportPlayback(item(2), 1);
    vi.advanceTimersByTime(999);
    commands.reportPlayback(item(3), 2);
    vi.advanceTimersByTime(1);
    commands.reportPlayback(item(4), 3);
    expect(sent().map(([, payload]) => payload.resourceId)).toEqual([1, 4]);

    // The channel is down: the report is lost, and still starts a new 3000 ms.
    handles.remote = undefined;
    vi.advanceTimersByTime(3000);
    commands.reportPlayback(item(5), 4);
    expect(handles.lastReportAt).toBe(Date.now());
    vi.useRealTimers();
  });

  it('reports nothing for an unbound device', () => {
    const { commands, sent, handles } = reporter('');
    commands.reportPlayback(normalizeItem({ type: 2, resourceId: 3 }), 0);
    expect(sent()).toEqual([]);
    expect(handles.lastReportAt).toBe(0);
  });
});

describe('device information in the device report', () => {
  it('names the web view, or falls back to the user agent without an environment', () => {
    const windows = {
      osName: 'Windows',
      osVersion: '10 (19045)',
      osBuild: 'Windows OS Build 19045',
      architecture: 'x64',
      cpuCount: 4,
      sse3Supported: true,
      webviewVersion: '120.0.1',
      totalMemoryBytes: 1,
      availableMemoryBytes: 1,
      cacheAvailableBytes: 1,
      appDataWritable: true,
      appCacheWritable: true,
    };
    expect(deviceInfo(windows, 'UA')).toBe('Windows 10 (19045); Windows OS Build 19045; x64; WebView2 120.0.1');
    expect(deviceInfo(null, 'Mozilla/5.0 UA')).toBe('Mozilla/5.0 UA');
  });
});
