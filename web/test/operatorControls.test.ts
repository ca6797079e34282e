import { describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import type { VueWrapper } from '@vue/test-utils';
import AppContextMenu from '../src/components/AppContextMenu.vue';
import { placeContextMenu, submenuOpensLeft } from '../src/model/contextMenu';
import { fileName } from '../src/composables/useMediaScan';
import { deferred, FakeShell } from './support/fakeShell';
import { boundShell, flush, mountApp, phase, press, rightClick, toastText, useAppHarness } from './support/appHarness';

vi.mock('../src/media/hls', async () => {
  const { FakeHls } = await import('./support/fakeHls');
  return { loadHls: async () => ({ Hls: FakeHls, config: {} }) };
});

useAppHarness();

const playlist = { main: [{ type: 2, url: 'a.png', showTime: 5000 }] };

describe('context menu geometry', () => {
  it.each([
    ['5 px from the bottom-right corner of 1920 × 1080', 1915, 1075, 1920, 1080, { x: 1660, y: 884 }],
    ['near the top-left corner', 3, 5, 1920, 1080, { x: 12, y: 12 }],
    ['in the middle', 700, 400, 1920, 1080, { x: 700, y: 400 }],
    ['in a window smaller than the menu', 150, 100, 200, 150, { x: 12, y: 12 }],
  ])('%s', (_name, x, y, width, height, placed) => {
    expect(placeContextMenu(x, y, width, height)).toEqual(placed);
  });

  it.each([
    [1400, false],
    [1428, false],
    [1429, true],
    [1500, true],
  ])('in a 1920 px window a menu at x %i opens its submenu to the left: %s', (x, left) => {
    expect(submenuOpensLeft(x, 1920)).toBe(left);
  });
});

describe('AppContextMenu', () => {
  const base = { x: 100, y: 100, fullscreen: true, bound: true, unbindDisabled: false };
  const menu = (props: Partial<typeof base> = {}) => mount(AppContextMenu, { props: { ...base, ...props }, attachTo: document.body });
  const item = (wrapper: VueWrapper, action: string) => wrapper.find(`[data-action="${action}"]`);

  it.each([
    ['bound', { bound: true }, '解除当前屏幕绑定', false],
    ['not bound', { bound: false }, '当前设备尚未绑定', true],
    ['bound, unbinding forbidden', { bound: true, unbindDisabled: true }, '管理端已禁止解除绑定', true],
    ['not bound, unbinding forbidden', { bound: false, unbindDisabled: true }, '管理端已禁止解除绑定', true],
  ])('the unbind item when %s', async (_name, props, line, disabled) => {
    const wrapper = menu(props);
    await item(wrapper, 'more').trigger('click');
    expect(item(wrapper, 'unbind').text()).toBe(`解除绑定${line}`);
    expect(item(wrapper, 'unbind').attributes('disabled') !== undefined).toBe(disabled);
    wrapper.unmount();
  });

  it.each([
    [true, '切换到窗口模式'],
    [false, '切换到全屏模式'],
  ])('the mode switch in full-screen %s reads %s', async (fullscreen, line) => {
    const wrapper = menu({ fullscreen });
    await item(wrapper, 'more').trigger('click');
    expect(item(wrapper, 'toggle-fullscreen').text()).toBe(`模式切换${line}`);
    wrapper.unmount();
  });

  it.each(['mouseenter', 'focus', 'click'])('opens the submenu on %s and keeps it open', async (trigger) => {
    const wrapper = menu();
    expect(wrapper.find('.context-submenu').exists()).toBe(false);
    await item(wrapper, 'more').trigger(trigger);
    await item(wrapper, 'more').trigger('mouseleave');
    expect(wrapper.find('[aria-label="更多功能"]').exists()).toBe(true);
    wrapper.unmount();
  });

  it.each([
    [1400, 'context-submenu--right', '›'],
    [1500, 'context-submenu--left', '‹'],
  ])('at x %i in a 1920 px window the submenu sits at %s', async (x, side, chevron) => {
    Object.defineProperty(window, 'innerWidth', { value: 1920, configurable: true });
    const wrapper = menu({ x });
    await item(wrapper, 'more').trigger('click');
    expect(wrapper.find('.context-submenu').classes()).toContain(side);
    expect(wrapper.find('.context-menu__chevron').text()).toBe(chevron);
    wrapper.unmount();
  });

  it('emits its actions and its close button', async () => {
    const wrapper = menu();
    await item(wrapper, 'more').trigger('click');
    await item(wrapper, 'toggle-fullscreen').trigger('click');
    await item(wrapper, 'unbind').trigger('click');
    await item(wrapper, 'exit').trigger('click');
    await wrapper.find('[aria-label="关闭菜单"]').trigger('click');
    expect(Object.keys(wrapper.emitted())).toEqual(expect.arrayContaining(['toggleFullscreen', 'unbind', 'exit', 'close']));
    expect(wrapper.find('nav').attributes('aria-label')).toBe('播放器控制菜单');
    wrapper.unmount();
  });
});

describe('context menu in the App', () => {
  const menuOpen = (wrapper: VueWrapper) => wrapper.find('.context-menu').exists();

  it('opens where the pointer is, and closes on a press outside, a resize, focus loss and its own close button', async () => {
    Object.defineProperty(window, 'innerWidth', { value: 1920, configurable: true });
    Object.defineProperty(window, 'innerHeight', { value: 1080, configurable: true });
    const wrapper = await mountApp(boundShell(playlist, { is_fullscreen: () => true }));

    const event = rightClick(1915, 1075);
    await flush();
    expect(event.defaultPrevented).toBe(true);
    expect(wrapper.find('.context-menu').attributes('style')).toBe('left: 1660px; top: 884px;');

    wrapper.find('.context-menu').element.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    wrapper.find('.context-menu').element.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
    await flush();
    expect(wrapper.find('.context-menu').attributes('style')).toBe('left: 1660px; top: 884px;');

    for (const close of [
      () => window.dispatchEvent(new MouseEvent('pointerdown')),
      () => window.dispatchEvent(new Event('resize')),
      () => window.dispatchEvent(new Event('blur')),
      () => wrapper.find('[aria-label="关闭菜单"]').trigger('click'),
    ]) {
      rightClick();
      await flush();
      expect(menuOpen(wrapper)).toBe(true);
      await close();
      await flush();
      expect(menuOpen(wrapper)).toBe(false);
    }
  });

  it.each([
    [true, ['set_fullscreen:{"fullscreen":false}', 'set_decorations:{"decorations":true}', 'is_fullscreen:{}'], '切换到全屏模式'],
    [false, ['set_decorations:{"decorations":false}', 'set_fullscreen:{"fullscreen":true}', 'is_fullscreen:{}'], '切换到窗口模式'],
  ])('switches a window that is full-screen: %s in the right order and reads the result back', async (start, expected, lineAfter) => {
    let fullscreen = start;
    const shell = boundShell(playlist, {
      is_fullscreen: () => fullscreen,
      set_fullscreen: (args) => {
        fullscreen = args.fullscreen as boolean;
        return null;
      },
      set_decorations: () => null,
    });
    const wrapper = await mountApp(shell);
    rightClick();
    await flush();
    const mark = shell.calls.length;
    await wrapper.find('[data-action="more"]').trigger('click');
    await wrapper.find('[data-action="toggle-fullscreen"]').trigger('click');
    await flush();
    expect(menuOpen(wrapper)).toBe(false);
    expect(shell.calls.slice(mark).map((call) => `${call.name}:${JSON.stringify(call.args)}`)).toEqual(expected);
    rightClick();
    await flush();
    await wrapper.find('[data-action="more"]').trigger('click');
    expect(wrapper.find('[data-action="toggle-fullscreen"]').text()).toContain(lineAfter);
  });

  it('shows a failed switch as a toast', async () => {
    const shell = boundShell(playlist, {
      is_fullscreen: () => true,
      set_fullscreen: () => {
        throw new Error('窗口管理器拒绝');
      },
      set_decorations: () => null,
    });
    const wrapper = await mountApp(shell);
    rightClick();
    await flush();
    await wrapper.find('[data-action="more"]').trigger('click');
    await wrapper.find('[data-action="toggle-fullscreen"]').trigger('click');
    await flush();
    expect(toastText(wrapper)).toBe('切换窗口模式失败：窗口管理器拒绝');
  });

  it.each([
    ['an unbound device', { initialize_device: () => ({ deviceUniqueId: 'D', unbindDisable: false }) }, '当前设备尚未绑定'],
    [
      'a screen that forbids it',
      { initialize_device: () => ({ deviceUniqueId: 'D', authToken: 'tok', programs: playlist, unbindDisable: true }) },
      '当前屏幕不允许客户端解绑，请与管理员联系',
    ],
  ])('answers unbinding on %s with a toast', async (_name, overrides, toast) => {
    const wrapper = await mountApp(FakeShell.standard({ check_bind_state: () => null, ...overrides }));
    rightClick();
    await flush();
    await wrapper.find('[data-action="more"]').trigger('click');
    // The item is disabled; the App refuses the action all the same.
    wrapper.findComponent(AppContextMenu).vm.$emit('unbind');
    await flush();
    expect(toastText(wrapper)).toBe(toast);
    expect(wrapper.find('.dialog').exists()).toBe(false);
  });
});

describe('unbind dialog', () => {
  async function openDialog(unbind: () => unknown) {
    const shell = boundShell(playlist, { unbind_device: unbind });
    const wrapper = await mountApp(shell);
    rightClick();
    await flush();
    await wrapper.find('[data-action="more"]').trigger('click');
    await wrapper.find('[data-action="unbind"]').trigger('click');
    await flush();
    return { shell, wrapper };
  }

  it('cancels with Escape, its button or a press on the backdrop', async () => {
    const { wrapper } = await openDialog(() => null);
    expect(wrapper.find('[role="alertdialog"]').text()).toContain('确定要解除绑定吗？');
    expect(document.activeElement?.textContent?.trim()).toBe('取消');
    for (const cancel of [
      async () => press('Escape'),
      async () => wrapper.find('[data-action="cancel"]').trigger('click'),
      async () => wrapper.find('.dialog-backdrop').element.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true })),
    ]) {
      if (!wrapper.find('.dialog').exists()) {
        rightClick();
        await flush();
        await wrapper.find('[data-action="more"]').trigger('click');
        await wrapper.find('[data-action="unbind"]').trigger('click');
        await flush();
      }
      await cancel();
      await flush();
      expect(wrapper.find('.dialog').exists()).toBe(false);
    }
  });

  it('stays open while the unbind runs, whatever is pressed', async () => {
    const answer = deferred<unknown>();
    const { shell, wrapper } = await openDialog(() => answer.promise);
    await wrapper.find('[data-action="confirm"]').trigger('click');
    await flush();
    expect(wrapper.find('[data-action="confirm"]').text()).toBe('正在解除绑定…');
    expect(wrapper.findAll('.dialog button').every((b) => b.attributes('disabled') !== undefined)).toBe(true);

    press('Escape');
    wrapper.find('.dialog-backdrop').element.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    rightClick();
    wrapper.findComponent({ name: 'UnbindConfirmDialog' }).vm.$emit('confirm');
    await flush();
    expect(wrapper.find('.dialog').exists()).toBe(true);
    expect(wrapper.find('.context-menu').exists()).toBe(false);
    expect(shell.argsOf('unbind_device')).toHaveLength(1);

    shell.handlers.initialize_device = () => ({ deviceUniqueId: 'NEW', unbindDisable: false });
    answer.resolve(null);
    await flush();
    expect(wrapper.find('.dialog').exists()).toBe(false);
    expect(phase(wrapper)).toBe('binding');
  });
});

describe('diagnostics panel', () => {
  async function openPanel(shell: FakeShell) {
    const wrapper = await mountApp(shell);
    press(',', { ctrlKey: true });
    await flush();
    return wrapper;
  }
  const panel = (wrapper: VueWrapper) => wrapper.find('.diagnostics-panel');
  const cells = (wrapper: VueWrapper) =>
    panel(wrapper)
      .findAll('.diagnostics-panel__cell')
      .map((cell) => [cell.find('dt').text(), cell.find('dd').text()]);

  it('shows the channel, wall and cache state', async () => {
    const wrapper = await openPanel(boundShell(playlist));
    expect(cells(wrapper)).toEqual([
      ['Socket.IO', '未连接'],
      ['联屏角色', 'none'],
      ['联屏设备', '0/0'],
      ['缓存', '完成 1/1'],
    ]);
    expect(panel(wrapper).text()).toContain('配置与媒体兼容检查');
  });

  it('saves the edited addresses with the rest of the configuration, then closes', async () => {
    const shell = boundShell(playlist);
    const wrapper = await openPanel(shell);
    await panel(wrapper).find('input[name="cdnHost"]').setValue('http://cdn2.test/');
    await panel(wrapper).find('input[name="channelName"]').setValue('LOBBY');
    await panel(wrapper).find('[data-action="save"]').trigger('click');
    await flush();
    expect(shell.argsOf('save_config').at(-1)).toEqual({
      config: expect.objectContaining({ cdnHost: 'http://cdn2.test/', channelName: 'LOBBY', authToken: 'tok', apiHost: 'http://cms.test/mapi' }),
    });
    expect(panel(wrapper).exists()).toBe(false);
    expect(toastText(wrapper)).toBe('配置已保存，下次重载生效');
  });

  it('keeps the panel open and shows the backend text when the save is refused', async () => {
    const shell = boundShell(playlist, {
      save_config: ({ config }) => {
        if ((config as { apiHost: string }).apiHost === 'ftp://x') throw new Error('保存配置失败：apiHost 必须是 http 或 https 地址');
        return null;
      },
    });
    const wrapper = await openPanel(shell);
    await panel(wrapper).find('input[name="apiHost"]').setValue('ftp://x');
    await panel(wrapper).find('[data-action="save"]').trigger('click');
    await flush();
    expect(panel(wrapper).exists()).toBe(true);
    expect(toastText(wrapper)).toBe('保存配置失败：apiHost 必须是 http 或 https 地址');
  });

  it('reloads with the saved CDN address when an edit was not saved', async () => {
    const shell = boundShell(playlist);
    const wrapper = await openPanel(shell);
    await panel(wrapper).find('input[name="cdnHost"]').setValue('http://other-cdn.test/');
    await panel(wrapper).find('[data-action="reload"]').trigger('click');
    await flush();
    expect(shell.argsOf('cache_media').at(-1)).toMatchObject({ sourceUrl: 'http://cdn.test/a.png' });
    expect(panel(wrapper).exists()).toBe(true);
  });

  it('scans the picked MP4 files and lists them by file name', async () => {
    const paths = ['/media/samples/大堂.mp4', 'C:\\clips\\night.m4v', 'relative.mov'];
    const shell = boundShell(playlist, {
      open_file_dialog: () => paths,
      scan_media_files: ({ paths: picked }) =>
        (picked as string[]).map((path, i) => ({
          path,
          container: 'mp4',
          videoCodec: i === 1 ? 'hvc1' : 'avc1',
          audioCodec: 'mp4a.40.2',
          fileSize: 100,
          compatible: i !== 1,
          inspection: 'ok',
        })),
    });
    const wrapper = await openPanel(shell);
    await panel(wrapper).find('[data-action="scan"]').trigger('click');
    await flush();
    expect(shell.argsOf('open_file_dialog')).toEqual([
      { title: '选择媒体文件', multiple: true, filters: [{ name: '视频文件', extensions: ['mp4', 'm4v', 'mov'] }] },
    ]);
    expect(shell.argsOf('scan_media_files')).toEqual([{ paths }]);
    const rows = panel(wrapper).findAll('tbody tr');
    expect(rows.map((row) => row.findAll('td').map((td) => td.text()))).toEqual([
      ['大堂.mp4', 'avc1', 'mp4a.40.2', '建议支持'],
      ['night.m4v', 'hvc1', 'mp4a.40.2', '需实测'],
      ['relative.mov', 'avc1', 'mp4a.40.2', '建议支持'],
    ]);
    expect(rows[1].find('td').attributes('title')).toBe('C:\\clips\\night.m4v');
  });

  it('changes nothing when the dialog is cancelled, and shows a failed scan in red', async () => {
    let picked: string[] | null = null;
    const shell = boundShell(playlist, {
      open_file_dialog: () => picked,
      scan_media_files: () => {
        throw new Error('读取媒体文件失败：权限不足');
      },
    });
    const wrapper = await openPanel(shell);
    await panel(wrapper).find('[data-action="scan"]').trigger('click');
    await flush();
    expect(shell.names()).not.toContain('scan_media_files');
    expect(panel(wrapper).find('.diagnostics-panel__error').exists()).toBe(false);

    picked = ['/a.mp4'];
    await panel(wrapper).find('[data-action="scan"]').trigger('click');
    await flush();
    expect(panel(wrapper).find('.diagnostics-panel__error').text()).toBe('读取媒体文件失败：权限不足');
    expect(panel(wrapper).find('table').exists()).toBe(false);
  });

  it.each([
    ['/a/b/c.mp4', 'c.mp4'],
    ['C:\\a\\b.mov', 'b.mov'],
    ['D:\\mixed/dir\\x.m4v', 'x.m4v'],
    ['plain.mp4', 'plain.mp4'],
  ])('the file name of %s is %s', (path, name) => {
    expect(fileName(path)).toBe(name);
  });
});
