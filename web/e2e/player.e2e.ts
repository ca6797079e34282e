// The built page in Debian's Chromium: the browser demo, gapless switching,
// HLS through hls.js, and a picture that fails.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { blackShare, decode, dominant, pixel } from './support/frames';
import { startServer, type StaticServer } from './support/server';
import { installShellStub, watchPolicy } from './support/shellStub';

const web = join(import.meta.dirname, '..');
let browser: Browser;
let server: StaticServer;
let mediaDir: string;
const contexts: BrowserContext[] = [];

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function solidSlide(color: string): string {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080"><rect width="1920" height="1080" fill="${color}"/></svg>`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}
const RED = solidSlide('#e04848');
const GREEN = solidSlide('#3cc060');
const BLUE = solidSlide('#4a78ff');

function makeHlsStream(dir: string): void {
  mkdirSync(dir, { recursive: true });
  execFileSync(
    'ffmpeg',
    [
      '-hide_banner', '-loglevel', 'error', '-y',
      '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25',
      '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100',
      '-t', '6',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p', '-g', '25',
      '-c:a', 'aac', '-b:a', '64k',
      '-f', 'hls', '-hls_time', '1', '-hls_playlist_type', 'vod',
      '-hls_segment_filename', join(dir, 'seg%03d.ts'),
      join(dir, 'index.m3u8'),
    ],
    { stdio: 'inherit' },
  );
}

function makeColourClip(file: string, colour: string): void {
  execFileSync(
    'ffmpeg',
    [
      '-hide_banner', '-loglevel', 'error', '-y',
      '-f', 'lavfi', '-i', `color=c=${colour}:size=320x180:rate=25:duration=1.2`,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-movflags', '+faststart',
      file,
    ],
    { stdio: 'inherit' },
  );
}

async function openPage(options: { playlist?: unknown; width?: number; height?: number } = {}) {
  const context = await browser.newContext({
    viewport: { width: options.width ?? 320, height: options.height ?? 180 },
    screen: { width: 1920, height: 1080 },
  });
  contexts.push(context);
  const page = await context.newPage();
  const violations = await watchPolicy(page);
  if (options.playlist !== undefined) {
    await installShellStub(page, { cdnHost: `${server.origin}/media/`, playlist: options.playlist });
  }
  await page.goto(`${server.origin}/`);
  return { page, violations };
}

const activeImage = (page: Page) =>
  page.evaluate(() => document.querySelector<HTMLImageElement>('.media-slot--active img')?.getAttribute('src') ?? '');

beforeAll(async () => {
  mediaDir = mkdtempSync(join(tmpdir(), 'player-e2e-'));
  makeHlsStream(join(mediaDir, 'hls'));
  makeColourClip(join(mediaDir, 'red.mp4'), '0xe04848');
  makeColourClip(join(mediaDir, 'green.mp4'), '0x3cc060');
  server = await startServer(join(web, 'dist'), mediaDir);
  browser = await launchChromium();
});

afterAll(async () => {
  for (const context of contexts) await context.close().catch(() => undefined);
  await browser?.close();
  await server?.close();
  rmSync(mediaDir, { recursive: true, force: true });
});

describe('browser demo', () => {
  it('shows slide 1, slide 2 and the marquee', async () => {
    const { page, violations } = await openPage({ width: 640, height: 360 });
    expect(await page.title()).toBe('澜岫桌面播放器');
    expect(await page.getAttribute('html', 'lang')).toBe('zh-CN');
    expect(await page.getAttribute('meta[name="theme-color"]', 'content')).toBe('#050914');

    await page.waitForFunction(() => document.querySelector('.media-slot--active img'));
    const first = decodeURIComponent(await activeImage(page));
    expect(first).toContain('澜岫');
    expect(first).toContain('WebKitGTK Windows Player · 本地演示');
    await sleep(300); // past the cross-fade
    const slide1 = decode(await page.screenshot());
    const [r, g, b] = pixel(slide1, 3, 120);
    expect(Math.abs(r - 0x07) + Math.abs(g - 0x14) + Math.abs(b - 0x2b)).toBeLessThan(30);

    const bar = page.locator('.overlay-marquee');
    await bar.waitFor();
    expect(await bar.textContent()).toBe('桌面播放器开发模式：按 Ctrl + , 打开诊断面板');
    expect(await bar.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgba(11, 37, 65, 0.667)');
    expect(await bar.evaluate((el) => getComputedStyle(el.firstElementChild!).animationDuration)).toBe('12s');

    await page.waitForFunction(
      () => decodeURIComponent(document.querySelector('.media-slot--active img')?.getAttribute('src') ?? '').includes('MP4 · HLS · WEB'),
      undefined,
      { timeout: 12_000 },
    );
    await sleep(300);
    const slide2 = decode(await page.screenshot());
    const [r2, g2, b2] = pixel(slide2, 3, 120);
    expect(Math.abs(r2 - 0x09) + Math.abs(g2 - 0x10) + Math.abs(b2 - 0x1d)).toBeLessThan(30);
    expect(await violations()).toEqual([]);
  });
});

describe('switching between items', () => {
  it('never shows a mostly black frame across three transitions', async () => {
    const { page, violations } = await openPage({
      playlist: { main: [RED, GREEN, BLUE].map((url) => ({ type: 2, url, showTime: 1000 })) },
    });
    await page.waitForFunction(() => document.querySelector('.media-slot--active img'));

    const frames: Buffer[] = [];
    let transitions = 0;
    let last = '';
    const deadline = Date.now() + 20_000;
    while (transitions < 3 && Date.now() < deadline) {
      const started = Date.now();
      const shot = await page.screenshot();
      frames.push(shot);
      const colour = dominant(decode(shot));
      if (colour !== 'dark' && colour !== last) {
        if (last !== '') transitions += 1;
        last = colour;
      }
      await sleep(Math.max(0, 40 - (Date.now() - started)));
    }
    // Keep watching a little past the third switch so that its fade is seen whole.
    for (let i = 0; i < 6; i += 1) {
      frames.push(await page.screenshot());
      await sleep(40);
    }

    expect(transitions).toBeGreaterThanOrEqual(3);
    const shares = frames.map((png) => blackShare(decode(png)));
    expect(Math.max(...shares)).toBeLessThan(0.5);
    expect(await violations()).toEqual([]);
  });

  it('plays two videos one after the other without black in between', async () => {
    const { page, violations } = await openPage({
      playlist: { main: [{ type: 1, url: 'red.mp4' }, { type: 1, url: 'green.mp4' }] },
    });
    await page.waitForFunction(() => {
      const video = document.querySelector<HTMLVideoElement>('.media-slot--active video');
      return video !== null && video.currentTime > 0;
    });
    const seen: string[] = [];
    const shares: number[] = [];
    const deadline = Date.now() + 20_000;
    while (seen.filter((colour, i) => colour !== seen[i - 1]).length < 4 && Date.now() < deadline) {
      const frame = decode(await page.screenshot());
      shares.push(blackShare(frame));
      seen.push(dominant(frame));
      await sleep(40);
    }
    const runs = seen.filter((colour, i) => colour !== seen[i - 1]);
    expect(runs.length).toBeGreaterThanOrEqual(4); // red, green, red, green: the list loops
    expect(runs.every((colour) => colour === 'red' || colour === 'green')).toBe(true);
    expect(Math.max(...shares)).toBeLessThan(0.5);
    expect(await violations()).toEqual([]);
  });

  it('shows the toast of a picture that fails and moves on', async () => {
    const missing = `${server.origin}/media/missing.png`;
    const { page } = await openPage({
      width: 640,
      height: 360,
      playlist: {
        main: [
          { type: 2, url: RED, showTime: 1500 },
          { type: 2, url: missing, showTime: 1500 },
          { type: 2, url: BLUE, showTime: 1500 },
        ],
      },
    });
    const toast = page.locator('.toast');
    await toast.waitFor({ timeout: 10_000 });
    expect(await toast.evaluate((el) => (el as HTMLElement).innerText)).toBe(`图片加载失败\n${missing}`);
    await page.waitForFunction((blue) => document.querySelector('.media-slot--active img')?.getAttribute('src') === blue, BLUE, {
      timeout: 10_000,
    });
    await sleep(300);
    expect(dominant(decode(await page.screenshot()))).toBe('blue');
  });
});

describe('HLS', () => {
  it('plays a locally served stream through hls.js with its worker', async () => {
    const context = await browser.newContext({ viewport: { width: 320, height: 180 }, screen: { width: 1920, height: 1080 } });
    contexts.push(context);
    const page = await context.newPage();
    const workers: string[] = [];
    page.on('worker', (worker) => workers.push(worker.url()));
    const violations = await watchPolicy(page);
    await installShellStub(page, {
      cdnHost: `${server.origin}/media/`,
      playlist: { main: [{ type: 1, url: 'hls/index.m3u8', showTime: 0 }] },
    });
    await page.goto(`${server.origin}/`);

    await page.waitForFunction(
      () => {
        const video = document.querySelector<HTMLVideoElement>('.media-slot--active video');
        return video !== null && video.currentTime > 1.5;
      },
      undefined,
      { timeout: 30_000 },
    );
    const state = await page.evaluate(() => {
      const video = document.querySelector<HTMLVideoElement>('.media-slot--active video')!;
      return { src: video.currentSrc, paused: video.paused, error: video.error?.code ?? null };
    });
    expect(state.src.startsWith('blob:')).toBe(true);
    expect(state.paused).toBe(false);
    expect(state.error).toBeNull();
    expect(workers.some((url) => url.startsWith('blob:'))).toBe(true);
    expect(await page.locator('.toast').count()).toBe(0);
    expect(await violations()).toEqual([]);
  });
});
