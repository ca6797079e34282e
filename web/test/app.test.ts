import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import App from '../src/App.vue';
import { resetBridge, setBridge } from '../src/bridge';
import { FakeHls } from './support/fakeHls';
import { installFakeMedia, settle } from './support/fakeMedia';
import { deferred, FakeShell, shellConfig, type CommandHandler } from './support/fakeShell';

vi.mock('../src/media/hls', () => ({
  loadHls: async () => ({ Hls: FakeHls, config: {} }),
}));

const remoteClients = vi.hoisted(() => [] as { host: string; token: string; connected: boolean }[]);
vi.mock('../src/remote/client', () => ({
  createRemoteControlClient: (host: string, token: string, handlers: { onConnectionChange(c: boolean): void }) => {
    const client = { host, token, connected: false };
    remoteClients.push(client);
    return {
      connect() {
        client.connected = true;
        handlers.onConnectionChange(true);
      },
      disconnect() {
        client.connected = false;
        handlers.onConnectionChange(false);
      },
      emit() {},
    };
  },
}));
const connectedClients = () => remoteClients.filter((client) => client.connected);

const picturePlaylist = { main: [{ type: 2, url: 'a.png', showTime: 5000 }, { type: 2, url: 'b.png', showTime: 5000 }] };

let app: VueWrapper | undefined;

async function start(shell: FakeShell | null): Promise<VueWrapper> {
  setBridge(shell);
  app = mount(App, { attachTo: document.body });
  await flush();
  return app;
}

async function flush(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  await settle(20);
  await nextTick();
}

const phase = (wrapper: VueWrapper) => wrapper.find('.app-shell').attributes('data-phase');
const text = (wrapper: VueWrapper, selector: string) => wrapper.find(selector).text();
const toast = (wrapper: VueWrapper) => (wrapper.find('.toast').exists() ? wrapper.find('.toast').text() : '');

function press(key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, cancelable: true, ...init });
  window.dispatchEvent(event);
  return event;
}

function rightClick(x = 100, y = 100): void {
  window.dispatchEvent(new MouseEvent('contextmenu', { clientX: x, clientY: y, cancelable: true, bubbles: true }));
}

beforeEach(() => {
  vi.useFakeTimers();
  remoteClients.length = 0;
  installFakeMedia();
  FakeHls.reset();
  Object.defineProperty(window.screen, 'width', { value: 1920, configurable: true });
  Object.defineProperty(window.screen, 'height', { value: 1080, configurable: true });
});

afterEach(() => {
  app?.unmount();
  app = undefined;
  resetBridge();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('App start-up phases', () => {
  it('shows the error screen with the configuration failure', async () => {
    const shell = FakeShell.standard({
      load_config: () => {
        throw new Error('读取配置失败：权限不足');
      },
    });
    const wrapper = await start(shell);
    expect(phase(wrapper)).toBe('error');
    expect(text(wrapper, '.screen__heading')).toBe('初始化失败');
    expect(text(wrapper, '.screen__text')).toBe('读取配置失败：权限不足');
    expect(wrapper.findAll('.error-screen button').map((b) => b.text())).toEqual(['重试', '打开配置']);
    expect(shell.names()).toEqual(['load_config']);
  });

  it('plays at once when registration already brings a token and a playlist', async () => {
    const shell = FakeShell.standard({
      initialize_device: () => ({ deviceUniqueId: 'DEV123', authToken: 'tok-1', programs: picturePlaylist, unbindDisable: false }),
    });
    const wrapper = await start(shell);
    expect(phase(wrapper)).toBe('playing');
    expect(shell.names()).not.toContain('load_playlist');
    expect(shell.names()).not.toContain('check_bind_state');
    expect(shell.argsOf('save_config')[0]).toMatchObject({ config: { authToken: 'tok-1' } });
    expect(shell.argsOf('initialize_device')[0]).toEqual({
      request: { screenWidth: 1920, screenHeight: 1080, osBrand: 'Linux', osModel: 'Linux Kernel 6.1.0', osVersion: 'Debian GNU/Linux 12' },
    });
    expect(shell.argsOf('probe_services')[0]).toEqual({ urls: ['http://cms.test/mapi', 'http://cms.test:8387', 'http://cdn.test/'] });
    // The deck plays the cached copies.
    expect(wrapper.find('.player-deck img').attributes('src')).toBe(
      `http://127.0.0.1:1/media/${encodeURIComponent('http://cdn.test/a.png')}`,
    );
  });

  it.each([
    ['the device code', 'DEV123', 'DEV123'],
    ['the config device id when the code is empty', '', 'f00dfeedf00dfeedf00dfeedf00dfeed'],
  ])('shows "暂无节目" with %s for a playlist without main or full-screen items', async (_name, code, shown) => {
    const shell = FakeShell.standard({
      initialize_device: () => ({
        deviceUniqueId: code,
        authToken: 'tok',
        programs: { float: { type: 4, url: 'f.png' }, marquee: { type: 5, text: 'hello' } },
        unbindDisable: false,
      }),
    });
    const wrapper = await start(shell);
    expect(phase(wrapper)).toBe('error');
    expect(text(wrapper, '.screen__heading')).toBe('暂无节目');
    expect(text(wrapper, '.screen__text')).toBe(`设备编号：${shown}`);
    expect(shell.names()).not.toContain('cache_media');
  });

  it('fails start-up with the registration text', async () => {
    const shell = FakeShell.standard({
      initialize_device: () => {
        throw new Error('设备注册失败：/device/init 超时');
      },
    });
    const wrapper = await start(shell);
    expect(phase(wrapper)).toBe('error');
    expect(text(wrapper, '.screen__heading')).toBe('初始化失败');
    expect(text(wrapper, '.screen__text')).toBe('设备注册失败：/device/init 超时');
  });

  it('stops at the compatibility view when the machine facts cannot be read, and checks again', async () => {
    let fail = true;
    const shell = FakeShell.standard({
      get_system_environment: () => {
        if (fail) throw new Error('读取系统信息失败');
        return FakeShell.standard().handlers.get_system_environment({});
      },
      initialize_device: () => ({ deviceUniqueId: 'D', authToken: 't', programs: picturePlaylist, unbindDisable: false }),
    });
    const wrapper = await start(shell);
    expect(phase(wrapper)).toBe('compatibility');
    expect(wrapper.text()).toContain('读取系统信息失败');
    fail = false;
    await wrapper.findAll('.compatibility-view button').find((b) => b.text() === '重新检测')!.trigger('click');
    await flush();
    expect(phase(wrapper)).toBe('playing');
  });

  it('polls for binding every 3000 ms and plays once a token arrives', async () => {
    let answer: string | null = null;
    const shell = FakeShell.standard({
      check_bind_state: () => answer,
      login_by_token: () => null,
      load_playlist: () => picturePlaylist,
    });
    const wrapper = await start(shell);
    expect(phase(wrapper)).toBe('binding');
    expect(wrapper.text()).toContain('正在等待绑定');
    expect(wrapper.text()).toContain('DEV123');

    await vi.advanceTimersByTimeAsync(2999);
    expect(shell.names()).not.toContain('check_bind_state');
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(shell.argsOf('check_bind_state')).toEqual([{ deviceCode: 'DEV123', deviceId: 'f00dfeedf00dfeedf00dfeedf00dfeed' }]);
    expect(phase(wrapper)).toBe('binding');

    answer = 'tok-9';
    await vi.advanceTimersByTimeAsync(3000);
    await flush();
    expect(phase(wrapper)).toBe('playing');
    expect(shell.argsOf('login_by_token')).toEqual([{ token: 'tok-9' }]);
    expect(shell.argsOf('load_playlist')).toEqual([{ token: 'tok-9' }]);
    expect(shell.argsOf('save_config').at(-1)).toMatchObject({ config: { authToken: 'tok-9' } });

    await vi.advanceTimersByTimeAsync(9000);
    expect(shell.argsOf('check_bind_state')).toHaveLength(2);
  });

  it('logs in once when two slow polls both see the token', async () => {
    const answers: ReturnType<typeof deferred<string | null>>[] = [];
    const shell = FakeShell.standard({
      check_bind_state: () => {
        const answer = deferred<string | null>();
        answers.push(answer);
        return answer.promise;
      },
      login_by_token: () => null,
      load_playlist: () => picturePlaylist,
    });
    const wrapper = await start(shell);
    await vi.advanceTimersByTimeAsync(6000);
    expect(answers).toHaveLength(2);
    answers[0].resolve('tok');
    answers[1].resolve('tok');
    await flush();
    expect(phase(wrapper)).toBe('playing');
    expect(shell.argsOf('login_by_token')).toHaveLength(1);
    expect(shell.argsOf('load_playlist')).toHaveLength(1);
  });

  it('shows a failed poll in the binding message and keeps polling', async () => {
    let calls = 0;
    const shell = FakeShell.standard({
      check_bind_state: () => {
        calls += 1;
        throw new Error('查询绑定状态失败：网络错误');
      },
    });
    const wrapper = await start(shell);
    await vi.advanceTimersByTimeAsync(6000);
    await flush();
    expect(wrapper.text()).toContain('等待绑定：查询绑定状态失败：网络错误');
    expect(calls).toBe(2);
  });

  it('rotates the canvas and reports the swapped resolution for the screen orientation', async () => {
    const shell = FakeShell.standard({
      initialize_device: () => ({ deviceUniqueId: 'D', authToken: 'tok', programs: picturePlaylist, unbindDisable: false }),
      load_screen_orientation: () => 2,
    });
    const wrapper = await start(shell);
    const style = wrapper.find('.player-canvas').attributes('style');
    expect(style).toContain('rotate(270deg)');
    expect(style).toContain('width: 100vh');
    expect(style).toContain('height: 100vw');
    expect(shell.argsOf('save_config').at(-1)).toMatchObject({ config: { orientation: 2 } });
    expect(shell.argsOf('update_resolution')).toEqual([{ token: 'tok', width: 1080, height: 1920 }]);
  });

  it('keeps playing when the orientation cannot be read', async () => {
    const shell = FakeShell.standard({
      initialize_device: () => ({ deviceUniqueId: 'D', authToken: 'tok', programs: picturePlaylist, unbindDisable: false }),
      load_screen_orientation: () => {
        throw new Error('获取屏幕方向失败');
      },
    });
    const wrapper = await start(shell);
    expect(phase(wrapper)).toBe('playing');
    expect(toast(wrapper)).toBe('');
  });
});

describe('App media pre-cache', () => {
  it('counts five downloads two at a time, a failure included', async () => {
    const pending: { url: string; done: ReturnType<typeof deferred<unknown>> }[] = [];
    const shell = FakeShell.standard({
      initialize_device: () => ({
        deviceUniqueId: 'D',
        authToken: 'tok',
        programs: { main: ['1', '2', '3', '4', '5'].map((n) => ({ type: 2, url: `${n}.png` })) },
        unbindDisable: false,
      }),
      cache_media: ({ sourceUrl }) => {
        const done = deferred<unknown>();
        pending.push({ url: String(sourceUrl), done });
        return done.promise;
      },
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const wrapper = await start(shell);
    const progress = () => wrapper.find('.screen__progress').text();

    expect(phase(wrapper)).toBe('loading');
    expect(pending).toHaveLength(2);
    expect(progress()).toBe('0/5');
    pending[0].done.resolve({ localUrl: 'http://127.0.0.1:1/media/1' });
    await flush();
    expect(progress()).toBe('1/5');
    expect(pending).toHaveLength(2); // the next pair waits for both
    pending[1].done.reject(new Error('下载失败：HTTP 404'));
    await flush();
    expect(pending).toHaveLength(4);
    expect(progress()).toBe('2/5');
    pending[2].done.resolve({ localUrl: 'http://127.0.0.1:1/media/3' });
    pending[3].done.resolve({ localUrl: 'http://127.0.0.1:1/media/4' });
    await flush();
    expect(progress()).toBe('4/5');
    pending[4].done.resolve({ localUrl: 'http://127.0.0.1:1/media/5' });
    await flush();

    expect(phase(wrapper)).toBe('playing');
    expect(console.warn).toHaveBeenCalledWith('缓存失败，回退远程播放', 'http://cdn.test/2.png', '下载失败：HTTP 404');
    press(',', { ctrlKey: true });
    await flush();
    expect(wrapper.find('.diagnostics-panel').text()).toContain('完成 5/5');
  });
});

describe('App toasts and keys', () => {
  it('replaces a toast with a second one and shows that one for a full 8000 ms', async () => {
    const wrapper = await start(null);
    press(',', { ctrlKey: true });
    await flush();
    await wrapper.findAll('.diagnostics-panel button').find((b) => b.text() === '保存配置')!.trigger('click');
    await flush();
    expect(toast(wrapper)).toBe('配置已保存，下次重载生效');

    await vi.advanceTimersByTimeAsync(5000);
    rightClick();
    await flush();
    await wrapper.find('.context-menu [data-action="exit"]').trigger('click');
    await flush();
    expect(toast(wrapper)).toBe('浏览器演示模式不支持退出程序');
    await vi.advanceTimersByTimeAsync(7999);
    await nextTick();
    expect(toast(wrapper)).toBe('浏览器演示模式不支持退出程序');
    await vi.advanceTimersByTimeAsync(1);
    await nextTick();
    expect(toast(wrapper)).toBe('');
  });

  it('shows a playback failure with the raw address of the item', async () => {
    const shell = FakeShell.standard({
      initialize_device: () => ({ deviceUniqueId: 'D', authToken: 'tok', programs: { main: [{ type: 2, url: '/img/x.png' }] }, unbindDisable: false }),
      cache_media: () => {
        throw new Error('offline');
      },
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const wrapper = await start(shell);
    wrapper.find('.player-deck img').element.dispatchEvent(new Event('error'));
    await flush();
    expect(toast(wrapper)).toBe('图片加载失败\n/img/x.png');
  });

  it.each(['loading', 'error'])('toggles the diagnostics panel with Ctrl+, on the %s screen', async (wanted) => {
    const gate = deferred<unknown>();
    const shell = FakeShell.standard({
      load_config: () => (wanted === 'loading' ? gate.promise : Promise.reject(new Error('x'))),
    });
    const wrapper = await start(shell);
    expect(phase(wrapper)).toBe(wanted);
    const event = press(',', { ctrlKey: true });
    await flush();
    expect(event.defaultPrevented).toBe(true);
    expect(wrapper.find('.diagnostics-panel').exists()).toBe(true);
    press(',', { metaKey: true });
    await flush();
    expect(wrapper.find('.diagnostics-panel').exists()).toBe(false);
  });

  it('closes the context menu with Escape, and cancels the unbind dialog first', async () => {
    const shell = FakeShell.standard({
      load_config: () => shellConfig({ authToken: 'tok' }),
      initialize_device: () => ({ deviceUniqueId: 'D', authToken: 'tok', programs: picturePlaylist, unbindDisable: false }),
    });
    const wrapper = await start(shell);
    rightClick(1915, 1075);
    await flush();
    expect(wrapper.find('.context-menu').exists()).toBe(true);
    expect(press('Escape').defaultPrevented).toBe(true);
    await flush();
    expect(wrapper.find('.context-menu').exists()).toBe(false);

    rightClick();
    await flush();
    await wrapper.find('.context-menu [data-action="more"]').trigger('click');
    await wrapper.find('.context-menu [data-action="unbind"]').trigger('click');
    await flush();
    expect(wrapper.find('.dialog').exists()).toBe(true);
    rightClick();
    await flush();
    expect(wrapper.find('.context-menu').exists()).toBe(false);
    press('Escape');
    await flush();
    expect(wrapper.find('.dialog').exists()).toBe(false);
  });
});

describe('App unbinding and reloads', () => {
  const boundShell = (overrides: Record<string, CommandHandler> = {}) =>
    FakeShell.standard({
      initialize_device: () => ({ deviceUniqueId: 'D', authToken: 'tok', programs: picturePlaylist, unbindDisable: false }),
      ...overrides,
    });

  async function openUnbindDialog(wrapper: VueWrapper) {
    rightClick();
    await flush();
    await wrapper.find('.context-menu [data-action="more"]').trigger('click');
    await wrapper.find('.context-menu [data-action="unbind"]').trigger('click');
    await flush();
  }

  it('keeps the dialog open with the failure text, then unbinds and starts over', async () => {
    let refuse = true;
    const shell = boundShell({
      unbind_device: () => {
        if (refuse) throw new Error('服务拒绝');
        return null;
      },
    });
    const wrapper = await start(shell);
    await openUnbindDialog(wrapper);
    const confirm = () => wrapper.findAll('.dialog button').find((b) => b.text() === '解除绑定')!.trigger('click');
    await confirm();
    await flush();
    expect(wrapper.find('.dialog__error').text()).toBe('解除绑定失败：服务拒绝');

    refuse = false;
    shell.handlers.initialize_device = () => ({ deviceUniqueId: 'NEW', unbindDisable: false });
    await confirm();
    await flush();
    expect(wrapper.find('.dialog').exists()).toBe(false);
    expect(shell.names().filter((n) => n === 'load_config')).toHaveLength(2);
    expect(phase(wrapper)).toBe('binding');
  });

  it('shows a failed reload as a toast and keeps the programme', async () => {
    const shell = boundShell({
      load_playlist: () => {
        throw new Error('获取节目单失败：HTTP 500');
      },
    });
    const wrapper = await start(shell);
    press(',', { ctrlKey: true });
    await flush();
    await wrapper.findAll('.diagnostics-panel button').find((b) => b.text() === '重载节目')!.trigger('click');
    await flush();
    expect(toast(wrapper)).toBe('节目重载失败：获取节目单失败：HTTP 500');
    expect(phase(wrapper)).toBe('playing');
  });

  it('connects the remote channel while playing and drops it for a playlist without programme', async () => {
    let playlist: unknown = picturePlaylist;
    const shell = boundShell({ load_playlist: () => playlist });
    const wrapper = await start(shell);
    expect(connectedClients()).toEqual([{ host: 'http://cms.test:8387', token: 'tok', connected: true }]);

    playlist = { float: { type: 4, url: 'f.png' } };
    press(',', { ctrlKey: true });
    await flush();
    await wrapper.findAll('.diagnostics-panel button').find((b) => b.text() === '重载节目')!.trigger('click');
    await flush();
    expect(text(wrapper, '.screen__heading')).toBe('暂无节目');
    expect(connectedClients()).toEqual([]);
  });

  it('keeps one remote connection when a slow reload is overtaken by a quicker one', async () => {
    const slow = deferred<unknown>();
    let round = 0;
    const shell = boundShell({
      load_playlist: () => {
        round += 1;
        return { main: [{ type: 2, url: `round-${round}.png` }] };
      },
      cache_media: ({ sourceUrl }) =>
        String(sourceUrl).endsWith('round-1.png') ? slow.promise : { localUrl: `http://127.0.0.1:1/${round}` },
    });
    const wrapper = await start(shell);
    expect(remoteClients).toHaveLength(1); // from registration

    press(',', { ctrlKey: true });
    await flush();
    const reload = () => wrapper.findAll('.diagnostics-panel button').find((b) => b.text() === '重载节目')!.trigger('click');
    await reload(); // round 1: its download hangs
    await flush();
    await reload(); // round 2 finishes first
    await flush();
    slow.resolve({ localUrl: 'http://127.0.0.1:1/late' });
    await flush();

    expect(connectedClients()).toHaveLength(1);
    expect(wrapper.find('.player-deck img').attributes('src')).toBe('http://127.0.0.1:1/2');
  });

  it('subscribes to "sync-play" at mount and lets go at unmount', async () => {
    const shell = boundShell();
    const wrapper = await start(shell);
    expect(shell.listenerCount('sync-play')).toBe(1);
    wrapper.unmount();
    app = undefined;
    expect(shell.listenerCount('sync-play')).toBe(0);
    expect(shell.names().at(-1)).toBe('stop_sync');
  });
});

describe('App in a plain browser', () => {
  it('plays the demonstration without calling the shell', async () => {
    const wrapper = await start(null);
    expect(phase(wrapper)).toBe('playing');
    const slide = wrapper.find('.player-deck img').attributes('src') ?? '';
    expect(slide.startsWith('data:image/svg+xml;charset=utf-8,')).toBe(true);
    expect(decodeURIComponent(slide)).toContain('澜岫');
    expect(wrapper.find('.overlay-marquee').text()).toBe('桌面播放器开发模式：按 Ctrl + , 打开诊断面板');
  });
});
