import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import CompatibilityView from '../src/components/CompatibilityView.vue';
import { createAppHandles, createAppState } from '../src/composables/appState';
import { useDiagnosticCopy } from '../src/composables/useDiagnosticCopy';
import { evaluateCompatibility } from '../src/model/compatibility';
import { linuxEnvironment, shellConfig } from './support/fakeShell';

const capabilities = { mp4H264Aac: true, hlsMse: true, webSocket: true, screenWidth: 1920, screenHeight: 1080, devicePixelRatio: 1 };
const report = (environment = linuxEnvironment()) => evaluateCompatibility(environment, capabilities, shellConfig(), []);

describe('CompatibilityView', () => {
  const texts = (wrapper: ReturnType<typeof mount>) => wrapper.findAll('button').map((b) => [b.text(), b.attributes('disabled') !== undefined]);

  it('shows a placeholder while the first check runs, with the footer held', () => {
    const wrapper = mount(CompatibilityView, { props: { report: null, busy: true, error: '' } });
    expect(wrapper.find('.compat-placeholder').text()).toBe('正在读取设备信息首次检测通常需要几秒钟');
    expect(wrapper.find('.compat-header__line').text()).toBe('正在检查操作系统、播放能力和网络环境…');
    expect(wrapper.find('.compat-badge .spinner').exists()).toBe(true);
    expect(texts(wrapper)).toEqual([
      ['复制诊断信息', true],
      ['退出程序', true],
      ['重新检测', true],
    ]);
  });

  it('shows a failed check in a red box and lets the user check again', async () => {
    const wrapper = mount(CompatibilityView, { props: { report: null, busy: false, error: '读取系统信息失败：权限不足' } });
    expect(wrapper.find('.compat-error').text()).toBe('读取系统信息失败：权限不足');
    expect(wrapper.find('.compat-badge').text()).toBe('检测失败');
    expect(wrapper.find('.compat-badge').attributes('data-tone')).toBe('red');
    expect(wrapper.find('.compat-chips').exists()).toBe(false);
    expect(texts(wrapper).map(([text]) => text)).toEqual(['复制诊断信息', '退出程序', '重新检测']);
    for (const [text, event] of [
      ['重新检测', 'retry'],
      ['复制诊断信息', 'copy'],
      ['退出程序', 'exit'],
    ]) {
      await wrapper.findAll('button').find((b) => b.text() === text)!.trigger('click');
      expect(wrapper.emitted(event)).toHaveLength(1);
    }
  });

  it('keeps the earlier list while checking again, without "仍然运行"', () => {
    const earlier = report({ ...linuxEnvironment(), architecture: 'arm64' });
    const wrapper = mount(CompatibilityView, { props: { report: earlier, busy: true, error: '' } });
    expect(wrapper.findAll('.compat-row')).toHaveLength(1);
    expect(wrapper.find('.compat-placeholder').exists()).toBe(false);
    expect(texts(wrapper).map(([text]) => text)).not.toContain('仍然运行');
  });

  it('shows a warning row with its icon, level word and suggestion, and offers to run anyway', async () => {
    const wrapper = mount(CompatibilityView, {
      props: { report: report({ ...linuxEnvironment(), architecture: 'arm64' }), busy: false, error: '' },
    });
    const row = wrapper.find('.compat-row');
    expect(row.find('.compat-row__icon').text()).toBe('!');
    expect(row.find('.compat-row__level').text()).toBe('需要注意');
    expect(row.find('.compat-row__resolution').text()).toBe('处理建议：建议后续部署原生 ARM64 构建，或使用 Windows x64 设备。');
    await wrapper.findAll('button').find((b) => b.text() === '仍然运行')!.trigger('click');
    expect(wrapper.emitted('continue')).toHaveLength(1);
  });
});

describe('diagnostic copy', () => {
  const original = Object.getOwnPropertyDescriptor(navigator, 'clipboard');
  afterEach(() => {
    if (original) Object.defineProperty(navigator, 'clipboard', original);
    else delete (navigator as { clipboard?: unknown }).clipboard;
    delete (document as { execCommand?: unknown }).execCommand;
  });

  function copier(withReport = true) {
    const state = createAppState();
    state.config = shellConfig({ authToken: 'secret-token', clientVersion: '1.2.3' });
    state.report = withReport ? report() : null;
    const toasts: string[] = [];
    const { copyDiagnostics } = useDiagnosticCopy({ state, handles: createAppHandles(), showToast: (text) => toasts.push(text) });
    return { copyDiagnostics, toasts };
  }

  function install(clipboard: 'writes' | 'refuses' | 'absent', command: boolean | 'throws') {
    const written: string[] = [];
    const fieldTexts: string[] = [];
    const value =
      clipboard === 'absent'
        ? undefined
        : {
            writeText: async (text: string) => {
              if (clipboard === 'refuses') throw new DOMException('denied', 'NotAllowedError');
              written.push(text);
            },
          };
    Object.defineProperty(navigator, 'clipboard', { value, configurable: true });
    Object.defineProperty(document, 'execCommand', {
      configurable: true,
      value: (name: string) => {
        const field = document.querySelector('textarea');
        fieldTexts.push(`${name}:${(field as HTMLTextAreaElement | null)?.value.length ?? 0}`);
        if (command === 'throws') throw new Error('not allowed');
        return command;
      },
    });
    return { written, fieldTexts };
  }

  it('asks for a report first', async () => {
    const { copyDiagnostics, toasts } = copier(false);
    await copyDiagnostics();
    expect(toasts).toEqual(['尚未生成诊断信息']);
  });

  it.each([
    ['the clipboard takes it', 'writes', false, '诊断信息已复制，不包含设备 Token', 1, 0],
    ['the clipboard refuses, the copy command works', 'refuses', true, '诊断信息已复制，不包含设备 Token', 0, 1],
    ['there is no clipboard, the copy command works', 'absent', true, '诊断信息已复制，不包含设备 Token', 0, 1],
    ['both fail', 'refuses', false, '复制失败', 0, 1],
    ['the copy command throws', 'refuses', 'throws', '复制失败', 0, 1],
  ] as const)('when %s', async (_name, clipboard, command, toast, clipboardWrites, commandCalls) => {
    const { written, fieldTexts } = install(clipboard, command);
    const { copyDiagnostics, toasts } = copier();
    await copyDiagnostics();
    expect(toasts).toEqual([toast]);
    expect(written).toHaveLength(clipboardWrites);
    expect(fieldTexts).toHaveLength(commandCalls);
    if (commandCalls) expect(fieldTexts[0]).toMatch(/^copy:[1-9]\d*$/);
    expect(document.querySelector('textarea')).toBeNull();
    for (const text of written) {
      expect(JSON.parse(text)).toMatchObject({ application: '澜岫桌面播放器', version: '1.2.3' });
      expect(text).not.toContain('secret-token');
    }
  });
});
