import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import OverlayLayer from '../src/components/OverlayLayer.vue';
import { demoPlaylist } from '../src/model/demo';
import { floatCorner, marqueeBackground, marqueeDurationSeconds } from '../src/model/overlay';
import { normalizeItem, normalizePlaylist, type ProgramItem } from '../src/model/playlist';

const floating = (name: string, fields: Record<string, unknown> = {}) =>
  normalizeItem({ type: 4, url: `${name}.png`, ...fields });
const marquee = (text: string, fields: Record<string, unknown> = {}) => normalizeItem({ type: 5, text, ...fields });

function mountOverlay(float: ProgramItem[], bar: ProgramItem[] = []) {
  return mount(OverlayLayer, {
    props: { floating: float, marquee: bar, cdnHost: 'http://cdn.test/', cachedUrls: new Map<string, string>() },
  });
}

const floatSrc = (overlay: VueWrapper) => overlay.element.querySelector('.overlay-float')?.getAttribute('src') ?? null;
const marqueeText = (overlay: VueWrapper) => (overlay.find('.overlay-marquee').exists() ? overlay.find('.overlay-marquee').text() : null);

async function at(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
  await nextTick();
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('overlay show–hide cycles', () => {
  it('alternates two floating pictures of 3000 ms shown and 2000 ms hidden', async () => {
    const overlay = mountOverlay([floating('one', { showTime: 3000, hideTime: 2000 }), floating('two', { showTime: 3000, hideTime: 2000 })]);
    const seen: (string | null)[] = [];
    for (let t = 0; t < 10000; t += 1000) {
      await overlay.vm.$nextTick();
      seen.push(floatSrc(overlay));
      await at(1000);
    }
    const one = 'http://cdn.test/one.png';
    const two = 'http://cdn.test/two.png';
    expect(seen).toEqual([one, one, one, null, null, two, two, two, null, null]);
  });

  it('shows a marquee with showTime 0 for 500 ms, and a floating picture without hideTime again at once', async () => {
    const overlay = mountOverlay([floating('again', { showTime: 1000, hideTime: 0 })], [marquee('short', { showTime: 0, hideTime: 1000 })]);
    await overlay.vm.$nextTick();
    const firstPicture = overlay.find('.overlay-float').element;
    expect(marqueeText(overlay)).toBe('short');
    await at(499);
    expect(marqueeText(overlay)).toBe('short');
    await at(1);
    expect(marqueeText(overlay)).toBeNull();
    await at(501); // fake timers run a zero delay set inside a timer 1 ms later
    expect(floatSrc(overlay)).toBe('http://cdn.test/again.png');
    expect(overlay.find('.overlay-float').element).not.toBe(firstPicture); // a fresh element for each showing
    await at(600); // hidden 500–1500, shown again from 1500
    expect(marqueeText(overlay)).toBe('short');
  });

  it('runs the demo marquee 20 s on, 1 s off, restarting from the right edge', async () => {
    const demo = normalizePlaylist(demoPlaylist);
    const overlay = mountOverlay([], demo.marquee);
    await overlay.vm.$nextTick();
    const bar = overlay.find('.overlay-marquee');
    expect(bar.text()).toBe('桌面播放器开发模式：按 Ctrl + , 打开诊断面板');
    expect(bar.find('.overlay-marquee__track').attributes('style')).toContain('animation-duration: 12s');
    await at(19999);
    expect(overlay.find('.overlay-marquee').element).toBe(bar.element);
    await at(1);
    expect(marqueeText(overlay)).toBeNull();
    await at(1000);
    expect(marqueeText(overlay)).not.toBeNull();
    expect(overlay.find('.overlay-marquee').element).not.toBe(bar.element);
  });

  it('restarts both cycles from the first entries when the lists change, even to equal ones', async () => {
    const make = () => [floating('a', { showTime: 1000, hideTime: 0 }), floating('b', { showTime: 1000, hideTime: 0 })];
    const overlay = mountOverlay(make());
    await at(1001);
    expect(floatSrc(overlay)).toBe('http://cdn.test/b.png');
    await overlay.setProps({ floating: make() });
    expect(floatSrc(overlay)).toBe('http://cdn.test/a.png');
    await at(999);
    expect(floatSrc(overlay)).toBe('http://cdn.test/a.png');
  });

  it('stops its timers when it goes away', async () => {
    const overlay = mountOverlay([floating('a')], [marquee('m')]);
    overlay.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('uses the cached copy of a floating picture', async () => {
    const overlay = mount(OverlayLayer, {
      props: {
        floating: [floating('f')],
        marquee: [],
        cdnHost: 'http://cdn.test/',
        cachedUrls: new Map([['http://cdn.test/f.png', 'http://127.0.0.1:1/media/abc']]),
      },
    });
    await overlay.vm.$nextTick();
    expect(floatSrc(overlay)).toBe('http://127.0.0.1:1/media/abc');
  });
});

describe('overlay drawing', () => {
  it.each([
    [1, 'top-left'],
    [2, 'top-right'],
    [3, 'bottom-right'],
    [4, 'bottom-left'],
    [7, undefined],
    [0, undefined],
  ])('showPosition %i places the picture at %s', (position, corner) => {
    expect(floatCorner(position)).toBe(corner);
  });

  it('leaves a picture of position 7 at the top left, sized and shadowed', async () => {
    const overlay = mountOverlay([floating('p7', { showPosition: 7, floatSize: 240 })]);
    await overlay.vm.$nextTick();
    const picture = overlay.find('.overlay-float');
    expect(picture.classes()).toEqual(['overlay-float']);
    expect(picture.attributes('style')).toContain('width: 240px');
    expect(picture.attributes('style')).toContain('height: 240px');
    expect(picture.attributes('alt')).toBe('');
  });

  it.each([
    [1, 36],
    [0, 36],
    [-4, 36],
    [2, 18],
    [3, 12],
    [4, 9],
    [5, 7.2],
    [6, 6],
    [50, 6],
  ])('marquee speed %d takes %d s per pass', (speed, seconds) => {
    expect(marqueeDurationSeconds(speed)).toBeCloseTo(seconds, 10);
  });

  it('gives the bar its colour at 67 % opacity', async () => {
    expect(marqueeBackground('#c4c4c4')).toBe('#c4c4c4aa');
    const overlay = mountOverlay([], [marquee('grey', { fontColor: '#112233', marqueeTextSize: 28 })]);
    await overlay.vm.$nextTick();
    const style = overlay.find('.overlay-marquee').attributes('style') ?? '';
    expect(style).toContain('font-size: 28px');
    expect(style).toMatch(/color: (#112233|rgb\(17, 34, 51\))/);
  });
});
