import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { FakeHls } from './support/fakeHls';
import { fire, installFakeMedia, mutedOnly, refuseAll, settle } from './support/fakeMedia';
import PlayerDeck from '../src/components/PlayerDeck.vue';
import { PRELOAD_AFTER_SWITCH_MS } from '../src/composables/useDeck';
import { normalizeItem, type ProgramItem } from '../src/model/playlist';

vi.mock('../src/media/hls', () => ({
  loadHls: async () => ({ Hls: FakeHls, config: { enableWorker: true } }),
}));

const CDN = 'http://cdn.test/';
const picture = (name: string, showTime = 5000) => normalizeItem({ type: 2, url: `${name}.png`, showTime });
const video = (name: string, showTime = 3000) => normalizeItem({ type: 1, url: `${name}.mp4`, showTime });
const live = (name: string) => normalizeItem({ type: 6, url: `http://live.test/${name}.m3u8` });

type DeckWrapper = VueWrapper<InstanceType<typeof PlayerDeck>>;

function mountDeck(programs: ProgramItem[], props: Record<string, unknown> = {}): DeckWrapper {
  return mount(PlayerDeck, {
    attachTo: document.body,
    props: {
      programs,
      cdnHost: CDN,
      cachedUrls: new Map<string, string>(),
      imageFullScreen: false,
      videoFullScreen: false,
      imageShowTime: 15000,
      externallyScheduled: false,
      ...props,
    },
  }) as DeckWrapper;
}

const img = (deck: DeckWrapper, name: string) => (deck.element as HTMLElement).querySelector<HTMLImageElement>(`img[src="${CDN}${name}.png"]`);
const videoEl = (deck: DeckWrapper, name: string) =>
  [...deck.element.querySelectorAll('video')].find((v) => v.getAttribute('src') === `${CDN}${name}.mp4`) ?? null;
const activeSlot = (deck: DeckWrapper) => deck.findAll('.media-slot').findIndex((s) => s.classes('media-slot--active'));
const changes = (deck: DeckWrapper) => (deck.emitted('change') ?? []).map(([item, index]) => [(item as ProgramItem).url, index]);
const completes = (deck: DeckWrapper) => (deck.emitted('complete') ?? []).map(([item, index]) => [(item as ProgramItem).url, index]);
const errors = (deck: DeckWrapper) => (deck.emitted('error') ?? []).map(([message]) => message);

// Fires the element's ready event and lets the cross-fade finish, after which
// the deck loads the next item into the slot it left.
async function ready(deck: DeckWrapper, element: Element | null, event = 'load') {
  fire(element, event);
  await settle();
  await vi.advanceTimersByTimeAsync(PRELOAD_AFTER_SWITCH_MS);
  void deck;
}

let media: ReturnType<typeof installFakeMedia>;

beforeEach(() => {
  vi.useFakeTimers();
  media = installFakeMedia();
  FakeHls.reset();
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('PlayerDeck with pictures', () => {
  it('alternates two pictures, keeping each in its own slot', async () => {
    const deck = mountDeck([picture('a'), picture('b')]);
    await settle();
    const a = img(deck, 'a');
    await ready(deck, a);
    expect(changes(deck)).toEqual([['a.png', 0]]);
    expect(activeSlot(deck)).toBe(0);

    const b = img(deck, 'b');
    await ready(deck, b);
    expect(changes(deck)).toHaveLength(1); // b waits until a has had its time

    await vi.advanceTimersByTimeAsync(5000);
    expect(completes(deck)).toEqual([['a.png', 0]]);
    expect(changes(deck)).toEqual([['a.png', 0], ['b.png', 1]]);
    expect(activeSlot(deck)).toBe(1);

    await vi.advanceTimersByTimeAsync(5000);
    expect(changes(deck).at(-1)).toEqual(['a.png', 0]);
    expect(activeSlot(deck)).toBe(0);
    // Neither picture was reloaded: both elements are the originals.
    expect(img(deck, 'a')).toBe(a);
    expect(img(deck, 'b')).toBe(b);
  });

  it('keeps the current picture on screen until the next one is ready', async () => {
    const deck = mountDeck([picture('a'), picture('b')]);
    await settle();
    await ready(deck, img(deck, 'a'));
    await vi.advanceTimersByTimeAsync(12000);
    expect(completes(deck)).toEqual([['a.png', 0]]);
    expect(changes(deck)).toEqual([['a.png', 0]]);
    expect(activeSlot(deck)).toBe(0);

    await ready(deck, img(deck, 'b'));
    expect(changes(deck).at(-1)).toEqual(['b.png', 1]);
    expect(activeSlot(deck)).toBe(1);
  });

  it('shows a single picture again every period without reloading it', async () => {
    const deck = mountDeck([picture('only', 2000)]);
    await settle();
    const element = img(deck, 'only');
    await ready(deck, element);
    await vi.advanceTimersByTimeAsync(6000);
    expect(changes(deck)).toEqual(Array(4).fill(['only.png', 0]));
    expect(completes(deck)).toEqual(Array(3).fill(['only.png', 0]));
    expect(img(deck, 'only')).toBe(element);
  });

  it('keeps a picture whose show time is longer than a timer can wait', async () => {
    const deck = mountDeck([picture('long', 1e12), picture('b')]);
    await settle();
    await ready(deck, img(deck, 'long'));
    await ready(deck, img(deck, 'b'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(completes(deck)).toEqual([]);
    expect(changes(deck)).toEqual([['long.png', 0]]);
  });

  it('reloads the next slot with the following item when the list has three', async () => {
    const deck = mountDeck([picture('a'), picture('b'), picture('c')]);
    await settle();
    await ready(deck, img(deck, 'a'));
    await ready(deck, img(deck, 'b'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(activeSlot(deck)).toBe(1);
    await settle();
    expect(img(deck, 'a')).toBeNull();
    await ready(deck, img(deck, 'c'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(changes(deck).map(([url]) => url)).toEqual(['a.png', 'b.png', 'c.png']);
  });

  it('stretches a picture that asks for it even when the playlist does not', async () => {
    const deck = mountDeck([normalizeItem({ type: 2, url: 'wide.png', imageFullScreen: 1 }), picture('b')]);
    await settle();
    expect(img(deck, 'wide')?.style.objectFit).toBe('fill');
    expect(img(deck, 'b')).toBeNull();
    await ready(deck, img(deck, 'wide'));
    await settle();
    expect(img(deck, 'b')?.style.objectFit).toBe('contain');
  });
});

describe('PlayerDeck with web pages', () => {
  it('shows a page once its frame has loaded and shows it again every second without reloading', async () => {
    const deck = mountDeck([normalizeItem({ type: 3, url: 'https://page.test/board', showTime: 0 })]);
    await settle();
    const frame = deck.element.querySelector('iframe')!;
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts allow-forms allow-popups allow-same-origin');
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(changes(deck)).toEqual([]);
    await ready(deck, frame);
    await vi.advanceTimersByTimeAsync(3000);
    expect(changes(deck)).toHaveLength(4);
    expect(deck.element.querySelector('iframe')).toBe(frame);
  });
});

describe('PlayerDeck with failures', () => {
  it('reports a picture that fails on screen and moves on after 2000 ms', async () => {
    const deck = mountDeck([picture('a'), picture('b')]);
    await settle();
    await ready(deck, img(deck, 'a'));
    await ready(deck, img(deck, 'b'));
    fire(img(deck, 'a'), 'error');
    await settle();
    expect(errors(deck)).toEqual(['图片加载失败']);
    expect((deck.emitted('error')?.[0][1] as ProgramItem).url).toBe('a.png');
    await vi.advanceTimersByTimeAsync(1999);
    expect(changes(deck)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(completes(deck)).toEqual([['a.png', 0]]);
    expect(changes(deck).at(-1)).toEqual(['b.png', 1]);
  });

  it('skips an item that failed before it was ever shown', async () => {
    const deck = mountDeck([picture('a'), picture('broken'), picture('c')]);
    await settle();
    await ready(deck, img(deck, 'a'));
    fire(img(deck, 'broken'), 'error');
    await settle();
    expect(errors(deck)).toEqual(['图片加载失败']);

    await vi.advanceTimersByTimeAsync(5000); // a's time is up; broken is due but failed
    expect(activeSlot(deck)).toBe(0);
    await vi.advanceTimersByTimeAsync(2000);
    expect(completes(deck)).toEqual([['a.png', 0], ['broken.png', 1]]);
    await settle();
    await ready(deck, img(deck, 'c'));
    expect(changes(deck).map(([url]) => url)).toEqual(['a.png', 'c.png']);
  });

  it('skips a first item that never loads', async () => {
    const deck = mountDeck([picture('broken'), picture('b')]);
    await settle();
    fire(img(deck, 'broken'), 'error');
    await vi.advanceTimersByTimeAsync(2000);
    await settle();
    await ready(deck, img(deck, 'b'));
    expect(changes(deck)).toEqual([['b.png', 1]]);
  });

  it('leaves a live stream on screen when it fails', async () => {
    const deck = mountDeck([live('tv'), picture('b')]);
    await settle();
    const hls = FakeHls.instances[0];
    hls.manifestParsed();
    await settle();
    expect(changes(deck)).toEqual([['http://live.test/tv.m3u8', 0]]);
    hls.fatal('otherError', 'internalException');
    await vi.advanceTimersByTimeAsync(60000);
    expect(errors(deck)).toEqual(['HLS 致命错误：internalException']);
    expect(completes(deck)).toEqual([]);
    expect(changes(deck)).toHaveLength(1);
  });
});

describe('PlayerDeck with videos', () => {
  it('plays a video to its end whatever its showTime says', async () => {
    const deck = mountDeck([video('clip', 3000), picture('b')]);
    await settle();
    const clip = videoEl(deck, 'clip');
    expect(clip?.preload).toBe('auto');
    await ready(deck, clip, 'loadeddata');
    expect(media.plays).toContain(clip);
    await vi.advanceTimersByTimeAsync(30000);
    expect(completes(deck)).toEqual([]);
    await ready(deck, img(deck, 'b'));
    fire(clip, 'ended');
    await settle();
    expect(completes(deck)).toEqual([['clip.mp4', 0]]);
    expect(changes(deck).at(-1)).toEqual(['b.png', 1]);
    expect(media.pauses).toContain(clip);
  });

  it('loops a list of one video', async () => {
    const deck = mountDeck([video('loop')]);
    await settle();
    const element = videoEl(deck, 'loop');
    await ready(deck, element, 'canplay');
    expect(media.plays.filter((e) => e === element)).toHaveLength(1);
    fire(element, 'ended');
    await settle();
    expect(changes(deck)).toHaveLength(2);
    expect(media.plays.filter((e) => e === element)).toHaveLength(2);
  });

  it('falls back to muted playback when sound is refused', async () => {
    media.setPolicy(mutedOnly);
    const deck = mountDeck([video('quiet')]);
    await settle();
    const element = videoEl(deck, 'quiet')!;
    await ready(deck, element, 'loadeddata');
    expect(element.muted).toBe(true);
    expect(media.plays.filter((e) => e === element)).toHaveLength(2);
    expect(errors(deck)).toEqual([]);
  });

  it('reports autoplay refused even without sound', async () => {
    media.setPolicy(refuseAll);
    const deck = mountDeck([video('blocked')]);
    await settle();
    await ready(deck, videoEl(deck, 'blocked'), 'loadeddata');
    expect(errors(deck)).toEqual(['自动播放被系统阻止：autoplay disabled']);
  });

  it('switches the video on screen to its cached copy and carries on from where it was', async () => {
    const item = video('movie');
    const deck = mountDeck([item]);
    await settle();
    const element = videoEl(deck, 'movie')!;
    await ready(deck, element, 'loadeddata');
    Object.defineProperty(element, 'currentTime', { value: 12.5, writable: true, configurable: true });
    Object.defineProperty(element, 'duration', { value: 60, configurable: true });

    await deck.setProps({ cachedUrls: new Map([[`${CDN}movie.mp4`, 'http://127.0.0.1:9/media/k']]) });
    await settle();
    expect(element.getAttribute('src')).toBe('http://127.0.0.1:9/media/k');
    element.currentTime = 0; // a reload starts the element from zero
    fire(element, 'loadedmetadata');
    await ready(deck, element, 'loadeddata');
    expect(element.currentTime).toBe(12.5);
    expect(changes(deck)).toHaveLength(2);
    expect(media.plays.filter((e) => e === element)).toHaveLength(2);
  });

  it('reports a video that cannot be read', async () => {
    const deck = mountDeck([video('bad'), picture('b')]);
    await settle();
    fire(videoEl(deck, 'bad'), 'error');
    await settle();
    expect(errors(deck)).toEqual(['视频资源无法解码或读取']);
  });
});

describe('PlayerDeck scheduling', () => {
  const three = () => [picture('a'), picture('b'), picture('c')];

  it.each([
    [-1, 'c.png', 2],
    [4, 'b.png', 1],
  ])('playIndex(%i) on three items shows %s', async (index, url, expected) => {
    const deck = mountDeck(three(), { externallyScheduled: true });
    await settle();
    deck.vm.playIndex(index);
    await settle();
    await ready(deck, deck.element.querySelector(`img[src="${CDN}${url}"]`));
    expect(changes(deck)).toEqual([[url, expected]]);
    expect(deck.vm.currentIndex).toBe(expected);
    expect(deck.vm.currentProgram?.url).toBe(url);
  });

  it('waits for orders when scheduled from outside', async () => {
    const deck = mountDeck(three(), { externallyScheduled: true });
    await settle();
    await ready(deck, img(deck, 'a'));
    await vi.advanceTimersByTimeAsync(20000);
    expect(changes(deck)).toEqual([]);

    deck.vm.playIndex(0);
    await settle();
    expect(changes(deck)).toEqual([['a.png', 0]]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(completes(deck)).toEqual([['a.png', 0]]);
    await vi.advanceTimersByTimeAsync(20000);
    expect(changes(deck)).toEqual([['a.png', 0]]);
    expect(completes(deck)).toHaveLength(1);
  });

  it('starts over with a new list and ignores late events of the old one', async () => {
    const deck = mountDeck([picture('a'), picture('b')]);
    await settle();
    const oldA = img(deck, 'a');
    await ready(deck, oldA);
    await deck.setProps({ programs: [picture('x'), picture('y')] });
    await settle();
    fire(oldA, 'error');
    await vi.advanceTimersByTimeAsync(6000);
    expect(errors(deck)).toEqual([]);
    expect(completes(deck)).toEqual([]);
    await ready(deck, img(deck, 'x'));
    expect(changes(deck).at(-1)).toEqual(['x.png', 0]);
  });
});

describe('MediaSlot with HLS', () => {
  it('plays a stream through hls.js with the player settings', async () => {
    const deck = mountDeck([live('news')]);
    await settle();
    const hls = FakeHls.instances[0];
    expect(hls.source).toBe('http://live.test/news.m3u8');
    expect(hls.media).toBe(deck.element.querySelector('video'));
    hls.manifestParsed();
    await settle();
    expect(changes(deck)).toHaveLength(1);
    deck.unmount();
    expect(hls.destroyed).toBe(true);
  });

  it('recovers three fatal errors and gives up at the fourth', async () => {
    const deck = mountDeck([normalizeItem({ type: 1, url: 'http://x.test/vod.m3u8?t=1' })]);
    await settle();
    const hls = FakeHls.instances[0];
    hls.manifestParsed();
    hls.fatal('networkError', 'manifestLoadError');
    hls.fatal('mediaError', 'bufferStalledError');
    hls.fatal('networkError', 'fragLoadError');
    expect(hls.calls).toEqual(['startLoad', 'recoverMediaError', 'startLoad']);
    expect(errors(deck)).toEqual([]);
    hls.fatal('networkError', 'fragLoadError');
    hls.fatal('networkError', 'fragLoadError');
    expect(errors(deck)).toEqual(['HLS 播放失败：fragLoadError']);
    expect(hls.calls).toEqual(['startLoad', 'recoverMediaError', 'startLoad', 'stopLoad']);
  });

  it('ignores errors hls.js handles itself', async () => {
    const deck = mountDeck([live('calm')]);
    await settle();
    FakeHls.instances[0].raise(FakeHls.Events.ERROR, { fatal: false, type: 'networkError', details: 'fragLoadError' });
    expect(FakeHls.instances[0].calls).toEqual([]);
    expect(errors(deck)).toEqual([]);
  });

  it('reports a web view that has neither MSE nor native HLS', async () => {
    FakeHls.supported = false;
    const deck = mountDeck([live('none')]);
    await settle();
    expect(errors(deck)).toEqual(['当前 WebView 不支持 HLS/MSE']);
  });
});
