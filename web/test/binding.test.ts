import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import BindingView from '../src/components/BindingView.vue';
import { bindingQrContent, formatDeviceCode } from '../src/model/binding';
import { buildSettings } from '../src/settings';

// jsdom has no canvas: the view draws with the encoder's PNG renderer here,
// the same encoder and options as in the web view.
const encoder = vi.hoisted(() => ({ calls: [] as string[] }));
vi.mock('qrcode', async () => {
  const server = await vi.importActual<typeof import('qrcode')>('qrcode/lib/server.js');
  const toDataURL = (text: string, options: object) => {
    encoder.calls.push(text);
    return server.toDataURL(text, options);
  };
  return { default: { ...server, toDataURL }, toDataURL };
});

function decodeQr(dataUrl: string): string | undefined {
  const png = PNG.sync.read(Buffer.from(dataUrl.replace(/^data:image\/png;base64,/, ''), 'base64'));
  return jsQR(new Uint8ClampedArray(png.data), png.width, png.height)?.data;
}

describe('binding page address', () => {
  it.each([
    ['a plain channel', 'https://bind.test/bindByQrCode', 'ORVANE', 'ABCDEFGHJ', 'https://bind.test/bindByQrCode?channelName=ORVANE&deviceCode=ABCDEFGHJ'],
    ['a space in the channel', 'https://bind.test/bindByQrCode', 'ORVANE Hall', 'ABC', 'https://bind.test/bindByQrCode?channelName=ORVANE+Hall&deviceCode=ABC'],
    [
      'reserved characters',
      'https://bind.test/bindByQrCode',
      'a&b=c/渠道',
      'X Y',
      'https://bind.test/bindByQrCode?channelName=a%26b%3Dc%2F%E6%B8%A0%E9%81%93&deviceCode=X+Y',
    ],
    [
      'a page address with a query of its own',
      'https://bind.test/bind?from=player',
      'C',
      'D',
      'https://bind.test/bind?from=player&channelName=C&deviceCode=D',
    ],
  ])('%s', (_name, page, channel, code, content) => {
    expect(bindingQrContent(page, channel, code)).toBe(content);
  });
});

describe('device code groups', () => {
  it.each([
    ['ABCDEFGHJ', 'ABC-DEF-GHJ'],
    ['ABCDEFG', 'ABC-DEF-G'],
    ['ABCDEF', 'ABCDEF'],
    ['ABC', 'ABC'],
    ['', ''],
    ['ABCDEFGHJKLM', 'ABC-DEF-GHJKLM'],
  ])('%j is shown as %j', (code, shown) => {
    expect(formatDeviceCode(code)).toBe(shown);
  });
});

describe('BindingView', () => {
  let wrapper: VueWrapper | undefined;
  afterEach(() => {
    wrapper?.unmount();
    encoder.calls.length = 0;
  });

  // The encoder's PNG renderer finishes on a later turn of the event loop.
  const qrDrawn = (view: VueWrapper) => vi.waitFor(() => expect(view.find('img').exists()).toBe(true));

  const props = { deviceCode: 'ABCDEFGHJ', channelName: 'ORVANE Hall', clientVersion: '0.1.0', message: '' };

  it('shows a QR code of the binding address, the grouped code and the waiting line', async () => {
    wrapper = mount(BindingView, { props });
    await qrDrawn(wrapper);
    const image = wrapper.find('img[alt="设备绑定二维码"]');
    const source = image.attributes('src') ?? '';
    expect(decodeQr(source)).toBe(`${buildSettings.bindingPageUrl}?channelName=ORVANE+Hall&deviceCode=ABCDEFGHJ`);
    const png = PNG.sync.read(Buffer.from(source.split(',')[1], 'base64'));
    // 360 px wide, less what the encoder loses rounding to whole pixels per module.
    expect(png.width).toBe(png.height);
    expect(360 - png.width).toBeLessThanOrEqual(1);

    expect(wrapper.find('.binding-view__code').text()).toBe('ABC-DEF-GHJ');
    expect(wrapper.text()).toContain('正在等待绑定…');
    expect(wrapper.text()).toContain('桌面客户端 0.1.0');
    expect(wrapper.text()).toContain('使用管理端扫码，将此 Windows 播放器绑定到屏幕。');
  });

  it('draws the code once and shows the poll message in place of the waiting line', async () => {
    wrapper = mount(BindingView, { props });
    await qrDrawn(wrapper);
    const first = wrapper.find('img').attributes('src');
    await wrapper.setProps({ deviceCode: 'ZZZZZZZZZ', message: '等待绑定：查询绑定状态失败：网络错误' });
    expect(encoder.calls).toHaveLength(1);
    expect(wrapper.find('img').attributes('src')).toBe(first);
    expect(wrapper.find('.binding-card__message').text()).toBe('等待绑定：查询绑定状态失败：网络错误');
  });
});
