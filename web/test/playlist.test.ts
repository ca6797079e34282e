import { describe, expect, it } from 'vitest';
import {
  collectCacheTargets,
  isHlsSource,
  normalizeItem,
  normalizePlaylist,
  parseItemConfigs,
  playDurationMs,
  resolveMediaUrl,
  toNumber,
  type ProgramItem,
} from '../src/model/playlist';

const item = (fields: Record<string, unknown> = {}): ProgramItem => normalizeItem(fields);

describe('toNumber', () => {
  it.each([
    [5, 9, 5],
    [0, 9, 0],
    [' 5000 ', 9, 5000],
    ['', 9, 0],
    ['   ', 9, 0],
    ['12abc', 9, 9],
    [true, 9, 1],
    [false, 9, 0],
    [null, 9, 0],
    [undefined, 9, 9],
    [Number.NaN, 9, 9],
    [Number.POSITIVE_INFINITY, 9, 9],
    ['Infinity', 9, 9],
    [{}, 9, 9],
    [[3], 9, 9],
  ])('%j with default %j gives %j', (value, fallback, expected) => {
    expect(toNumber(value, fallback)).toBe(expected);
  });
});

describe('parseItemConfigs', () => {
  it.each([
    ['absent', {}, {}],
    ['null', { configs: null }, {}],
    ['empty text', { configs: '' }, {}],
    ['zero', { configs: 0 }, {}],
    ['false', { configs: false }, {}],
    ['an object', { configs: { speed: 4 } }, { speed: 4 }],
    ['JSON text of an object', { configs: '{"speed":4}' }, { speed: 4 }],
    ['invalid JSON', { configs: '{speed:' }, {}],
    ['the JSON text null', { configs: 'null' }, {}],
    ['a JSON array', { configs: '[1,2]' }, {}],
    ['a JSON number', { configs: '42' }, {}],
  ])('%s', (_name, raw, expected) => {
    expect(parseItemConfigs(raw)).toEqual(expected);
  });

  it('accepts input that is not an object', () => {
    expect(parseItemConfigs('x')).toEqual({});
    expect(parseItemConfigs(null)).toEqual({});
  });
});

describe('normalizeItem', () => {
  it('applies every default to an empty item', () => {
    expect(normalizeItem({})).toEqual({
      listType: 1,
      type: 1,
      url: '',
      text: '',
      showPosition: 3,
      showTime: 10000,
      hideTime: 10000,
      fontColor: '#ffffff',
      bgColor: '#c4c4c4',
      floatSize: 300,
      marqueeSpeed: 3,
      marqueeTextSize: 20,
      resourceId: 0,
      websiteId: 0,
      imageFullScreen: false,
    });
  });

  it.each([
    ['type as text', { type: '2' }, 'type', 2],
    ['no type is a video', {}, 'type', 1],
    ['showTime from configs', { configs: { showTime: 7000 } }, 'showTime', 7000],
    ['own showTime 0 beats configs', { showTime: 0, configs: { showTime: 7000 } }, 'showTime', 0],
    ['null showTime falls to configs', { showTime: null, configs: '{"showTime":7000}' }, 'showTime', 7000],
    ['showTime as text', { showTime: '5000' }, 'showTime', 5000],
    ['hideTime from configs text', { configs: '{"hideTime":"1500"}' }, 'hideTime', 1500],
    ['speed from configs', { configs: { speed: 5 } }, 'marqueeSpeed', 5],
    ['own marqueeSpeed first', { marqueeSpeed: 2, configs: { speed: 5 } }, 'marqueeSpeed', 2],
    ['text size from configs', { configs: { textSize: 24 } }, 'marqueeTextSize', 24],
    ['own text size first', { marqueeTextSize: 30, configs: { textSize: 24 } }, 'marqueeTextSize', 30],
    ['floatSize from configs', { configs: { floatSize: 200 } }, 'floatSize', 200],
    ['colour from configs', { configs: { bgColor: '#0b2541' } }, 'bgColor', '#0b2541'],
    ['colour as a number', { fontColor: 123 }, 'fontColor', '123'],
    ['null url is empty', { url: null }, 'url', ''],
    ['numeric url becomes text', { url: 42 }, 'url', '42'],
    ['garbage number takes the default', { showPosition: 'left' }, 'showPosition', 3],
  ])('%s', (_name, raw, field, expected) => {
    expect(item(raw)[field as keyof ProgramItem]).toEqual(expected);
  });

  it.each([
    [true, true],
    [1, true],
    [-2, true],
    ['0', true],
    ['yes', true],
    [false, false],
    [0, false],
    ['', false],
    [null, false],
    [undefined, false],
  ])('imageFullScreen %j reads as %j', (value, expected) => {
    expect(item({ imageFullScreen: value }).imageFullScreen).toBe(expected);
  });

  it('copies expectedSha256 only when present', () => {
    expect(item({ expectedSha256: 'ab12' }).expectedSha256).toBe('ab12');
    expect('expectedSha256' in item({})).toBe(false);
  });

  it('gives the same item for configs as text and as object', () => {
    const configs = { showTime: 4000, hideTime: 1000, fontColor: '#111111', bgColor: '#222222', speed: 6, textSize: 18 };
    expect(item({ type: 5, configs: JSON.stringify(configs) })).toEqual(item({ type: 5, configs }));
  });

  it('is stable when normalised again', () => {
    const once = item({ type: '6', url: 'a.m3u8', showTime: '0', imageFullScreen: '0', configs: '{"speed":9}', expectedSha256: 'f' });
    expect(normalizeItem(once)).toEqual(once);
  });

  it.each([null, 'text', 7, [1, 2]])('treats %j as an empty item', (raw) => {
    expect(normalizeItem(raw)).toEqual(normalizeItem({}));
  });
});

describe('normalizePlaylist', () => {
  it('reads main, float, marquee and merges play settings over the defaults', () => {
    const playlist = normalizePlaylist({
      main: [{ type: 2, url: 'a.png' }, { type: 4, url: 'stays-in-main.png' }],
      float: { type: 4, url: 'f.png' },
      marquee: { type: 5, text: 'hi' },
      playConfig: { cfgImageShowTime: 8000, custom: 'kept' },
    });
    expect(playlist.main.map((p) => p.url)).toEqual(['a.png', 'stays-in-main.png']);
    expect(playlist.floating.map((p) => p.url)).toEqual(['f.png']);
    expect(playlist.marquee.map((p) => p.text)).toEqual(['hi']);
    expect(playlist.fullscreen).toBeUndefined();
    expect(playlist.playConfig).toEqual({ cfgImageFullScreen: 0, cfgVideoFullScreen: 0, cfgImageShowTime: 8000, custom: 'kept' });
  });

  it('routes apps by list type and type, dropping unknown types', () => {
    const playlist = normalizePlaylist({
      main: [{ type: 2, url: 'm.png' }],
      apps: [
        { type: 4, url: 'float2.png' },
        { type: 5, text: 'second marquee' },
        { type: 3, url: 'https://page' },
        { type: 6, url: 'live.m3u8' },
        { type: 9, url: 'dropped' },
        { type: 2, listType: 4, url: 'first-full.png' },
        { type: 4, listType: '4', url: 'full-float.png' },
        { type: 1, listType: 7, url: 'other-list.mp4' },
      ],
    });
    expect(playlist.main.map((p) => p.url)).toEqual(['m.png', 'https://page', 'live.m3u8', 'other-list.mp4']);
    expect(playlist.floating.map((p) => p.url)).toEqual(['float2.png']);
    expect(playlist.marquee.map((p) => p.text)).toEqual(['second marquee']);
    expect(playlist.fullscreen?.url).toBe('full-float.png');
    expect(playlist.fullscreen?.type).toBe(4);
  });

  it('lets sync information replace every other list', () => {
    const syncPlayInfo = { isMaster: true, screenCount: 3, programs: [{ type: 9, url: 'kept.bin' }, { type: 2, url: 'b.png' }] };
    const playlist = normalizePlaylist({
      main: [{ type: 2, url: 'ignored.png' }],
      float: { type: 4 },
      marquee: { type: 5 },
      apps: [{ listType: 4, type: 3 }],
      playConfig: { cfgVideoFullScreen: 1 },
      syncPlayInfo,
    });
    expect(playlist.main.map((p) => p.url)).toEqual(['kept.bin', 'b.png']);
    expect(playlist.floating).toEqual([]);
    expect(playlist.marquee).toEqual([]);
    expect(playlist.fullscreen).toBeUndefined();
    expect(playlist.syncPlayInfo).toBe(syncPlayInfo);
    expect(playlist.playConfig.cfgVideoFullScreen).toBe(1);
  });

  it('treats a null syncPlayInfo as absent', () => {
    const playlist = normalizePlaylist({ main: [{ type: 2 }], syncPlayInfo: null });
    expect(playlist.main).toHaveLength(1);
    expect(playlist.syncPlayInfo).toBeUndefined();
  });

  it.each([
    ['null', null],
    ['a text', 'playlist'],
    ['an array', [1, 2]],
    ['wrong field types', { main: 'x', float: 3, marquee: [], apps: {}, playConfig: 'x' }],
    ['sync info without programs', { syncPlayInfo: { isMaster: 1 } }],
    ['sync info that is not an object', { syncPlayInfo: 5 }],
  ])('normalises %s without throwing', (_name, raw) => {
    const playlist = normalizePlaylist(raw);
    expect(playlist.main).toEqual([]);
    expect(playlist.floating).toEqual([]);
    expect(playlist.playConfig.cfgImageShowTime).toBe(15000);
  });
});

describe('resolveMediaUrl', () => {
  it.each([
    ['https://x/a.mp4', 'http://cdn/', 'https://x/a.mp4'],
    ['HTTP://X/A.MP4', 'http://cdn/', 'HTTP://X/A.MP4'],
    ['data:image/png;base64,AA', 'http://cdn/', 'data:image/png;base64,AA'],
    ['blob:abc', 'http://cdn/', 'blob:abc'],
    ['//a/b.mp4', 'http://cdn', 'http://cdn/a/b.mp4'],
    ['media/a.png', 'http://cdn/', 'http://cdn/media/a.png'],
    ['/media/a.png', 'https://cdn/base', 'https://cdn/base/media/a.png'],
    ['', 'http://cdn/', 'http://cdn/'],
    ['ftp://x/a', 'http://cdn/', 'http://cdn/ftp://x/a'],
  ])('%j under %j is %j', (url, cdn, expected) => {
    expect(resolveMediaUrl(item({ url }), cdn)).toBe(expected);
  });
});

describe('isHlsSource', () => {
  it.each([
    [1, 'http://x/live.m3u8', true],
    [1, 'http://x/VIDEO.M3U8?x=1', true],
    [1, 'http://x/a.m3u8#t', true],
    [1, 'http://x/a.m3u8x', false],
    [1, 'http://x/a.m3u8/segment.ts', false],
    [1, 'http://x/a.mp4', false],
    [6, 'http://x/stream', true],
  ])('type %j at %j: %j', (type, url, expected) => {
    expect(isHlsSource(item({ type }), url)).toBe(expected);
  });
});

describe('playDurationMs', () => {
  it.each([
    ['image with its own time', { type: 2, showTime: 5000 }, 15000, 5000],
    ['image with showTime 0', { type: 2, showTime: 0 }, 15000, 15000],
    ['image with negative showTime', { type: 2, showTime: -1 }, 9000, 9000],
    ['image with a text setting', { type: 2, showTime: 0 }, '8000', 8000],
    ['website with showTime 0', { type: 3, showTime: 0 }, 15000, 1000],
    ['website with 20 s', { type: 3, showTime: 20000 }, 15000, 20000],
    ['live', { type: 6, showTime: 5000 }, 15000, 0],
    ['video with showTime 0', { type: 1, showTime: 0 }, 15000, 0],
    ['video with its own time', { type: 1, showTime: 3000 }, 15000, 3000],
    ['unknown type', { type: 9, showTime: 4000 }, 15000, 4000],
  ])('%s', (_name, raw, imageShowTime, expected) => {
    expect(playDurationMs(item(raw), imageShowTime)).toBe(expected);
  });
});

describe('collectCacheTargets', () => {
  it('keeps web media only, by kind, merging repeated addresses', () => {
    const items = [
      item({ type: 1, url: 'v/a.mp4', expectedSha256: 'first' }),
      item({ type: 2, url: 'https://img/p.png' }),
      item({ type: 2, url: 'data:image/svg+xml,<svg/>' }),
      item({ type: 1, url: 'live/x.m3u8' }),
      item({ type: 6, url: 'http://live/x' }),
      item({ type: 3, url: 'https://page' }),
      item({ type: 5, url: 'https://marquee' }),
      item({ type: 4, url: 'https://img/p.png', expectedSha256: 'float' }),
      item({ type: 1, url: '/v/a.mp4', expectedSha256: 'last' }),
    ];
    const targets = collectCacheTargets(items, 'https://cdn.example');
    expect(targets.map((t) => [t.sourceUrl, t.mediaKind, t.program.expectedSha256])).toEqual([
      ['https://cdn.example/v/a.mp4', 'video', 'last'],
      ['https://img/p.png', 'image', 'float'],
    ]);
  });

  it('caches nothing under a CDN that is not a web address', () => {
    expect(collectCacheTargets([item({ type: 2, url: 'a.png' })], 'file:///srv/')).toEqual([]);
  });
});
