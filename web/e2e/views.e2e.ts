// The operator-facing views of the built page in Debian's Chromium, driven
// through a scripted shell bridge: the compatibility view, the binding QR
// code, the context menu, the unbind dialog and the diagnostics panel.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { join } from 'node:path';
import jsQR from 'jsqr';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { buildSettings } from '../src/settings';
import { launchChromium } from './support/browser';
import { decode } from './support/frames';
import { installScriptedShell, releaseShell, shellCalls, type Answer } from './support/scriptedShell';
import { startServer, type StaticServer } from './support/server';

const web = join(import.meta.dirname, '..');
let browser: Browser;
let server: StaticServer;
const contexts: BrowserContext[] = [];

const GIB = 1024 ** 3;

const config = {
  apiHost: 'http://127.0.0.1:9/mapi',
  socketIoHost: 'http://127.0.0.1:9',
  cdnHost: 'http://127.0.0.1:9/media/',
  channelName: 'ORVANE Hall',
  clientVersion: '0.1.0',
  authToken: '',
  deviceId: 'e2e-device',
  orientation: 1,
  maxCacheBytes: 10 * GIB,
  maxCacheFiles: 500,
};

const environment = {
  osName: 'Linux',
  osVersion: 'Debian GNU/Linux 12',
  osBuild: 'Linux Kernel 6.1.0',
  architecture: 'x86_64',
  cpuCount: 2,
  sse3Supported: true,
  webviewVersion: '2.50.6',
  totalMemoryBytes: 8 * GIB,
  availableMemoryBytes: 4 * GIB,
  cacheAvailableBytes: 100 * GIB,
  appDataWritable: true,
  appCacheWritable: true,
};

const probe = (url: string, reachable = true) => ({ url, reachable, latencyMs: 4, detail: reachable ? 'HTTP 200' : '连接被拒绝' });
const probes = (cdnReachable = true) => [probe(config.apiHost), probe(config.socketIoHost), probe(config.cdnHost, cdnReachable)];

const slide = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080"><rect width="1920" height="1080" fill="#3cc060"/></svg>',
)}`;

function answers(overrides: Record<string, Answer> = {}): Record<string, Answer> {
  return {
    load_config: { value: config },
    save_config: { value: null },
    get_system_environment: { value: environment },
    probe_services: { value: probes() },
    initialize_device: { value: { deviceUniqueId: 'ABCDEFGHJ', unbindDisable: false } },
    check_bind_state: { value: null },
    stop_sync: { value: null },
    load_screen_orientation: { value: null },
    cache_media: { error: 'offline' },
    exit_app: { value: null },
    is_fullscreen: { value: true },
    set_fullscreen: { value: null },
    set_decorations: { value: null },
    ...overrides,
  };
}

/** A bound device that plays one picture. */
const playingAnswers = (overrides: Record<string, Answer> = {}) =>
  answers({
    initialize_device: {
      value: { deviceUniqueId: 'ABCDEFGHJ', authToken: 'e2e-token', programs: { main: [{ type: 2, url: slide, showTime: 60000 }] }, unbindDisable: false },
    },
    ...overrides,
  });

async function openPage(table: Record<string, Answer>, viewport = { width: 1280, height: 800 }): Promise<Page> {
  const context = await browser.newContext({ viewport, screen: { width: 1920, height: 1080 } });
  contexts.push(context);
  const page = await context.newPage();
  await installScriptedShell(page, table);
  await page.goto(`${server.origin}/`);
  return page;
}

const phaseIs = (page: Page, phase: string) =>
  page.waitForFunction((wanted) => document.querySelector('.app-shell')?.getAttribute('data-phase') === wanted, phase);

const buttonTexts = (page: Page, scope: string) =>
  page.$$eval(`${scope} button`, (buttons) => buttons.map((button) => button.textContent?.trim() ?? ''));

beforeAll(async () => {
  server = await startServer(join(web, 'dist'), web);
  browser = await launchChromium();
});

afterAll(async () => {
  for (const context of contexts) await context.close().catch(() => undefined);
  await browser?.close();
  await server?.close();
});

describe('compatibility view', () => {
  it('puts the blocking check first and offers no way past it', async () => {
    const page = await openPage(
      answers({
        get_system_environment: { value: { ...environment, architecture: 'arm64', webviewVersion: '2.38.2', cacheAvailableBytes: null } },
      }),
    );
    await phaseIs(page, 'compatibility');
    const rows = await page.$$eval('.compat-row', (items) =>
      items.map((item) => [item.getAttribute('data-level'), item.querySelector('.compat-row__label')?.textContent]),
    );
    expect(rows).toEqual([
      ['blocking', 'WebKitGTK 运行库'],
      ['warning', '处理器架构'],
      ['warning', '缓存磁盘空间'],
    ]);
    expect(await page.textContent('.compat-header__line')).toBe('发现 1 项不兼容问题，处理后才能运行。');
    expect(await page.textContent('.compat-row[data-level="blocking"] .compat-row__resolution')).toBe(
      '处理建议：请安装或更新 WebKitGTK 运行库（libwebkit2gtk-4.1）。',
    );
    const badge = page.locator('.compat-badge');
    expect(await badge.textContent()).toBe('不兼容');
    expect(await badge.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(255, 107, 107)');
    expect(await page.$$eval('.compat-chip', (chips) => chips.map((chip) => chip.textContent))).toEqual([
      'Linux Debian GNU/Linux 12',
      'arm64',
      'WebKitGTK 2.38.2',
    ]);
    expect(await buttonTexts(page, '.compatibility-view')).toEqual(['复制诊断信息', '退出程序', '重新检测']);
  });

  it('with warnings only offers "仍然运行", copies the report, and goes on to the binding view with a readable QR code', async () => {
    const page = await openPage(answers({ probe_services: { value: probes(false) } }));
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
    await phaseIs(page, 'compatibility');
    expect(await page.textContent('.compat-header__line')).toBe('检测完成，可以运行，但有 1 项需要注意。');
    expect(await page.textContent('.compat-row .compat-row__detail')).toBe(`${config.cdnHost}：连接被拒绝`);
    expect(await page.locator('.compat-badge').evaluate((el) => getComputedStyle(el).color)).toBe('rgb(255, 183, 77)');

    await page.getByRole('button', { name: '复制诊断信息', exact: true }).click();
    await page.waitForSelector('.toast');
    expect(await page.textContent('.toast')).toBe('诊断信息已复制，不包含设备 Token');
    const copied = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
    expect(copied.application).toBe('澜岫桌面播放器');
    expect(copied.checks.find((check: { id: string }) => check.id === 'network-2').level).toBe('warning');

    expect((await shellCalls(page)).map((call) => call.name)).not.toContain('initialize_device');
    await page.getByRole('button', { name: '仍然运行', exact: true }).click();
    await phaseIs(page, 'binding');
    expect((await shellCalls(page)).map((call) => call.name)).toContain('initialize_device');

    const qr = page.locator('img[alt="设备绑定二维码"]');
    await qr.waitFor();
    await page.waitForFunction(() => (document.querySelector('img[alt="设备绑定二维码"]') as HTMLImageElement).naturalWidth > 0);
    const box = await qr.boundingBox();
    expect(box && [Math.round(box.width), Math.round(box.height)]).toEqual([256, 256]);
    const shot = decode(await qr.screenshot());
    const found = jsQR(new Uint8ClampedArray(shot.data), shot.width, shot.height);
    expect(found?.data).toBe(`${buildSettings.bindingPageUrl}?channelName=ORVANE+Hall&deviceCode=ABCDEFGHJ`);
    expect(await page.textContent('.binding-view__code')).toBe('ABC-DEF-GHJ');
  });
});

describe('operator controls', () => {
  it('opens the context menu inside the window, with its submenu on the side that has room, and switches the window mode', async () => {
    const page = await openPage(playingAnswers());
    await phaseIs(page, 'playing');
    await page.mouse.click(1275, 795, { button: 'right' });
    const menu = page.getByRole('navigation', { name: '播放器控制菜单' });
    await menu.waitFor();
    expect(await menu.boundingBox()).toMatchObject({ x: 1280 - 248 - 12, y: 800 - 184 - 12, width: 248 });

    await page.getByRole('button', { name: /更多功能/ }).hover();
    const submenu = page.getByRole('group', { name: '更多功能' });
    await submenu.waitFor();
    const [menuBox, subBox] = [await menu.boundingBox(), await submenu.boundingBox()];
    expect(subBox!.x + subBox!.width).toBeLessThan(menuBox!.x);
    expect(subBox!.width).toBe(224);

    await page.locator('[data-action="toggle-fullscreen"]').click();
    await page.waitForFunction(() =>
      (window as unknown as { __shellCalls: { name: string }[] }).__shellCalls.some((c) => c.name === 'set_decorations'),
    );
    expect(await menu.count()).toBe(0);
    const calls = (await shellCalls(page)).filter((call) => call.name.startsWith('set_'));
    expect(calls).toEqual([
      { name: 'set_fullscreen', args: { fullscreen: false } },
      { name: 'set_decorations', args: { decorations: true } },
    ]);

    await page.mouse.click(200, 200, { button: 'right' });
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });

  it('asks before unbinding: Escape cancels, and nothing closes the dialog while the unbind runs', async () => {
    const page = await openPage(playingAnswers({ unbind_device: { pending: true } }));
    await phaseIs(page, 'playing');
    const openDialog = async () => {
      await page.mouse.click(300, 300, { button: 'right' });
      await page.getByRole('button', { name: /更多功能/ }).click();
      await page.getByRole('button', { name: /解除当前屏幕绑定/ }).click();
      await page.getByRole('alertdialog').waitFor();
    };
    await openDialog();
    expect(await page.getByRole('alertdialog').getAttribute('aria-labelledby')).toBe('unbind-dialog-title');
    await page.keyboard.press('Escape');
    await page.getByRole('alertdialog').waitFor({ state: 'detached' });

    await openDialog();
    await page.getByRole('button', { name: '解除绑定', exact: true }).click();
    const busy = page.getByRole('button', { name: '正在解除绑定…' });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    await page.mouse.click(5, 5, { button: 'right' });
    expect(await page.getByRole('alertdialog').count()).toBe(1);
    expect(await page.getByRole('navigation', { name: '播放器控制菜单' }).count()).toBe(0);

    expect(await releaseShell(page, 'unbind_device')).toBe(true);
    await page.getByRole('alertdialog').waitFor({ state: 'detached' });
    // Unbound, the player starts over from the configuration.
    const names = (await shellCalls(page)).map((call) => call.name);
    expect(names.filter((name) => name === 'load_config')).toHaveLength(2);
    expect(names.filter((name) => name === 'unbind_device')).toHaveLength(1);
  });

  it('saves the addresses edited in the diagnostics panel', async () => {
    const page = await openPage(playingAnswers());
    await phaseIs(page, 'playing');
    await page.keyboard.press('Control+Comma');
    const panel = page.getByRole('complementary', { name: '播放器诊断' });
    await panel.waitFor();
    expect(await panel.locator('.diagnostics-panel__cell dd').allTextContents()).toEqual(['未连接', 'none', '0/0', '无需缓存']);
    await panel.getByLabel('CDN 地址').fill('http://cdn.example.test/');
    await panel.getByRole('button', { name: '保存配置' }).click();
    await panel.waitFor({ state: 'detached' });
    expect(await page.textContent('.toast')).toBe('配置已保存，下次重载生效');
    const saves = (await shellCalls(page)).filter((call) => call.name === 'save_config');
    expect(saves.at(-1)?.args.config).toEqual({ ...config, authToken: 'e2e-token', cdnHost: 'http://cdn.example.test/' });
  });
});
