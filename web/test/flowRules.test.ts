import { describe, expect, it, vi } from 'vitest';
import { buildInitDeviceRequest } from '../src/model/device';
import { canvasStyle, resolutionFor } from '../src/model/orientation';
import { precacheTargets } from '../src/model/precache';
import { collectCacheTargets, normalizeItem } from '../src/model/playlist';
import { linuxEnvironment } from './support/fakeShell';
import { timerDelay } from '../src/model/timing';

describe('canvas orientation', () => {
  it.each([
    [1, '100vw', '100vh', 0],
    [2, '100vh', '100vw', 270],
    [3, '100vh', '100vw', 90],
    [4, '100vw', '100vh', 180],
    [5, '100vw', '100vh', 0],
    ['2', '100vw', '100vh', 0],
  ])('orientation %j is %s × %s turned %i°', (orientation, width, height, degrees) => {
    expect(canvasStyle(orientation)).toEqual({ width, height, transform: `translate(-50%, -50%) rotate(${degrees}deg)` });
  });

  it.each([
    [1, 1920, 1080],
    [2, 1080, 1920],
    [3, 1080, 1920],
    [4, 1920, 1080],
  ] as const)('orientation %i reports %i × %i for a 1920 × 1080 screen', (orientation, width, height) => {
    expect(resolutionFor(orientation, 1920, 1080)).toEqual({ width, height });
  });
});

describe('registration request', () => {
  it.each([
    ['a full environment', linuxEnvironment(), { osBrand: 'Linux', osModel: 'Linux Kernel 6.1.0', osVersion: 'Debian GNU/Linux 12' }],
    [
      'no build',
      { ...linuxEnvironment(), osName: 'Windows', osBuild: '', architecture: 'x86_64', osVersion: '' },
      { osBrand: 'Windows', osModel: 'Windows x86_64', osVersion: 'Unknown' },
    ],
    [
      'nothing known',
      { ...linuxEnvironment(), osName: '', osBuild: '', architecture: '', osVersion: '' },
      { osBrand: 'Microsoft Windows', osModel: 'Windows ', osVersion: 'Unknown' },
    ],
    ['no environment at all', null, { osBrand: 'Microsoft Windows', osModel: 'Windows ', osVersion: 'Unknown' }],
  ])('with %s', (_name, environment, expected) => {
    expect(buildInitDeviceRequest(environment, 1280.4, 720)).toEqual({ screenWidth: 1280, screenHeight: 720, ...expected });
  });
});

describe('pre-cache', () => {
  const targets = (count: number) =>
    collectCacheTargets(
      Array.from({ length: count }, (_, i) => normalizeItem({ type: 2, url: `${i}.png` })),
      'http://cdn.test/',
    );

  it('reports nothing to cache for an empty list', async () => {
    const progress = vi.fn();
    await precacheTargets([], { cache: vi.fn(), progress, cached: vi.fn() });
    expect(progress.mock.calls).toEqual([['无需缓存']]);
  });

  it('counts every step and treats an answer without a local address as a failure', async () => {
    const progress: string[] = [];
    const cached = vi.fn();
    const warn = vi.fn();
    await precacheTargets(targets(3), {
      cache: async (target) => (target.sourceUrl.endsWith('1.png') ? ({} as never) : ({ localUrl: `local:${target.sourceUrl}` } as never)),
      progress: (text) => progress.push(text),
      cached,
      warn,
    });
    expect(progress).toEqual(['0/3', '0/3', '1/3', '2/3', '2/3', '3/3', '完成 3/3']);
    expect(cached).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledWith('缓存失败，回退远程播放', 'http://cdn.test/1.png', 'undefined');
  });
});

describe('timer delays', () => {
  it.each([
    [-5, 0],
    [5000, 5000],
    [1e12, 2147483647],
  ])('%d ms waits %d ms', (ms, expected) => {
    expect(timerDelay(ms)).toBe(expected);
  });
});
