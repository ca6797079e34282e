import { describe, expect, it } from 'vitest';
import type { ServiceProbe, SystemEnvironment } from '../src/bridge/types';
import {
  evaluateCompatibility,
  formatBytes,
  parseMajorVersion,
  parseWindowsBuild,
  type CompatibilityCheck,
  type PlaybackCapabilities,
} from '../src/model/compatibility';
import { diagnosticText, problemChecks, reportChips, summarize } from '../src/model/compatibilitySummary';
import { linuxEnvironment, shellConfig } from './support/fakeShell';

const GIB = 1024 ** 3;

const windowsEnvironment = (fields: Partial<SystemEnvironment> = {}): SystemEnvironment => ({
  osName: 'Windows',
  osVersion: '10 (19045)',
  osBuild: 'Windows OS Build 19045',
  architecture: 'x64',
  cpuCount: 8,
  sse3Supported: true,
  webviewVersion: '120.0.2210.91',
  totalMemoryBytes: 16 * GIB,
  availableMemoryBytes: 9 * GIB,
  cacheAvailableBytes: 200 * GIB,
  appDataWritable: true,
  appCacheWritable: true,
  ...fields,
});

const capabilities = (fields: Partial<PlaybackCapabilities> = {}): PlaybackCapabilities => ({
  mp4H264Aac: true,
  hlsMse: true,
  webSocket: true,
  screenWidth: 1920,
  screenHeight: 1080,
  devicePixelRatio: 1,
  ...fields,
});

const reachable = (url: string): ServiceProbe => ({ url, reachable: true, latencyMs: 35, detail: 'HTTP 200' });
const probes = (): ServiceProbe[] => ['https://api.test/mapi', 'http://io.test:8387', 'http://cdn.test/'].map(reachable);

function evaluate(
  environment: SystemEnvironment,
  caps: Partial<PlaybackCapabilities> = {},
  config = shellConfig(),
  probeList = probes(),
) {
  return evaluateCompatibility(environment, capabilities(caps), config, probeList, new Date(Date.UTC(2024, 4, 6, 7, 8, 9, 10)));
}

const checkOf = (checks: CompatibilityCheck[], id: string) => checks.find((check) => check.id === id)!;
const windowsCheck = (fields: Partial<SystemEnvironment>, id: string) => checkOf(evaluate(windowsEnvironment(fields)).checks, id);

describe('version and size helpers', () => {
  it.each([
    ['10 (19045)', 'Windows OS Build 19045', 19045],
    ['10.0.19045', 'Windows 10 Pro', 19045],
    ['10.0.22631.3007', '', 22631],
    ['', 'Microsoft Windows BUILD\t17763', 17763],
    ['10.0.19045', 'Build 1234567', 19045], // seven digits are no build number
    ['10 (unknown)', 'Windows OS Build unknown', undefined],
    ['19045.1.2', '', undefined], // the first run never counts
    ['10.0.9999', '', undefined],
  ])('osVersion %j with osBuild %j gives build %j', (osVersion, osBuild, build) => {
    expect(parseWindowsBuild(osVersion, osBuild)).toBe(build);
  });

  it.each([
    ['109.0.1518.78', 109],
    [' 120.0 ', 120],
    ['', 0],
    ['abc.1', undefined],
  ])('major version of %j is %j', (version, major) => {
    expect(parseMajorVersion(version)).toBe(major);
  });

  it.each([
    [Number.NaN, '未知'],
    [0, '未知'],
    [-5, '未知'],
    [1.5 * 1024 ** 2, '2 MB'],
    [1023 * 1024 ** 2, '1023 MB'],
    [GIB, '1.0 GB'],
    [5.94 * GIB, '5.9 GB'],
  ])('formatBytes(%d) is %j', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('Windows machine checks', () => {
  it('passes a supported machine with all twelve checks in order', () => {
    const report = evaluate(windowsEnvironment());
    expect(report.checks.map((check) => check.id)).toEqual([
      'operating-system',
      'architecture',
      'sse3',
      'webview2',
      'storage-writable',
      'memory',
      'disk-space',
      'mp4-codec',
      'hls-mse',
      'websocket',
      'display',
      'network-0',
      'network-1',
      'network-2',
    ]);
    expect(report.checks.every((check) => check.level === 'pass' && check.resolution === undefined)).toBe(true);
    expect(report.generatedAt).toBe('2024-05-06T07:08:09.010Z');
    expect(checkOf(report.checks, 'operating-system')).toEqual({
      id: 'operating-system',
      label: 'Windows 操作系统',
      detail: 'Windows 10 (19045)（Build 19045）',
      level: 'pass',
    });
    expect(checkOf(report.checks, 'architecture').detail).toBe('x64 · 8 个逻辑处理器');
    expect(checkOf(report.checks, 'memory').detail).toBe('16.0 GB（可用 9.0 GB）');
    expect(checkOf(report.checks, 'display').detail).toBe('1920 × 1080，缩放 1');
    expect(report.checks.slice(-3).map((check) => [check.label, check.detail])).toEqual([
      ['业务接口', 'HTTP 200 · 35 ms'],
      ['远程控制', 'HTTP 200 · 35 ms'],
      ['媒体 CDN', 'HTTP 200 · 35 ms'],
    ]);
  });

  it.each([
    [17763, 'pass', undefined],
    [19044, 'pass', undefined],
    [22631, 'pass', undefined],
    [18363, 'warning', 'Windows Build 18363 未列入正式验证范围'],
    [16299, 'warning', 'Windows Build 16299 未列入正式验证范围'],
    [15063, 'blocking', '系统 Build 15063 低于最低要求 16299'],
  ])('build %i is %s', (build, level, detail) => {
    const check = windowsCheck({ osVersion: `10 (${build})`, osBuild: `Windows OS Build ${build}` }, 'operating-system');
    expect(check.level).toBe(level);
    if (detail) expect(check.detail).toBe(detail);
    if (level === 'blocking') expect(check.resolution).toContain('Windows 10 1709');
    if (level === 'warning') expect(check.resolution).toContain('Windows 10 22H2、');
  });

  it('reads the build from the version when osBuild names none, and warns when there is none at all', () => {
    expect(windowsCheck({ osVersion: '10.0.19045', osBuild: 'Windows 10 Pro' }, 'operating-system')).toMatchObject({
      level: 'pass',
      detail: 'Windows 10.0.19045（Build 19045）',
    });
    expect(windowsCheck({ osVersion: '10 ()', osBuild: 'Windows OS Build unknown' }, 'operating-system')).toMatchObject({
      level: 'warning',
      detail: '无法识别系统 Build：10 ()',
    });
  });

  it('blocks a system that is neither Windows nor Linux', () => {
    expect(windowsCheck({ osName: 'macOS', osVersion: '14.4', osBuild: 'Darwin 23' }, 'operating-system')).toMatchObject({
      level: 'blocking',
      detail: '检测到 macOS 14.4',
      resolution: '请使用 Windows 10/11 x64 设备。',
    });
  });

  it.each([
    ['arm64', 'warning', 'arm64，当前程序将通过 x64 兼容层运行'],
    ['AArch64', 'warning', 'AArch64，当前程序将通过 x64 兼容层运行'],
    ['x86_64', 'pass', 'x86_64 · 8 个逻辑处理器'],
    ['AMD64', 'pass', 'AMD64 · 8 个逻辑处理器'],
    ['x86', 'blocking', '当前构建不支持 x86'],
  ])('architecture %s is %s', (architecture, level, detail) => {
    expect(windowsCheck({ architecture }, 'architecture')).toMatchObject({ level, detail });
  });

  it.each([
    [true, 'pass', '支持 SSE3'],
    [null, 'pass', '当前架构无需检测 SSE3'],
    [false, 'blocking', '处理器不支持 SSE3'],
  ])('sse3Supported %j is %s', (sse3Supported, level, detail) => {
    expect(windowsCheck({ sse3Supported }, 'sse3')).toMatchObject({ level, detail });
  });

  it.each([
    ['110.0.1587.40', 'pass', '110.0.1587.40'],
    ['109.0.1518.78', 'blocking', '当前版本 109.0.1518.78，最低要求 110'],
    ['unknown', 'blocking', '未检测到有效版本：unknown'],
  ])('WebView2 %s is %s', (webviewVersion, level, detail) => {
    const check = windowsCheck({ webviewVersion }, 'webview2');
    expect(check).toMatchObject({ label: 'WebView2 Runtime', level, detail });
    if (level === 'blocking') expect(check.resolution).toBe('请运行澜岫安装包，或安装最新 Microsoft Edge WebView2 Runtime。');
  });

  it.each([
    [true, false, 'blocking', '配置目录：可写；缓存目录：不可写'],
    [false, true, 'blocking', '配置目录：不可写；缓存目录：可写'],
    [true, true, 'pass', '配置和缓存目录均可写'],
  ])('folders writable %j/%j are %s', (appDataWritable, appCacheWritable, level, detail) => {
    expect(windowsCheck({ appDataWritable, appCacheWritable }, 'storage-writable')).toMatchObject({ level, detail });
  });

  it.each([
    [3.5 * GIB, 'warning', '总内存 3.5 GB，低于建议的 4 GB'],
    [4 * GIB, 'pass', '4.0 GB（可用 9.0 GB）'],
    [0, 'pass', '未知（可用 9.0 GB）'],
  ])('total memory %d is %s', (totalMemoryBytes, level, detail) => {
    expect(windowsCheck({ totalMemoryBytes }, 'memory')).toMatchObject({ level, detail });
  });

  it.each([
    [10.2 * GIB, 'warning', '可用 10.2 GB，建议至少 10.5 GB'],
    [10.5 * GIB, 'pass', '可用 10.5 GB'],
    [null, 'warning', '未能读取缓存磁盘的可用空间'],
  ])('with a 10 GiB cache limit, %j bytes free is %s', (cacheAvailableBytes, level, detail) => {
    const check = checkOf(evaluate(windowsEnvironment({ cacheAvailableBytes }), {}, shellConfig({ maxCacheBytes: 10 * GIB })).checks, 'disk-space');
    expect(check).toMatchObject({ level, detail });
  });

  it.each([
    ['mp4H264Aac', 'mp4-codec', 'WebView2 未报告 H.264 + AAC 支持'],
    ['hlsMse', 'hls-mse', '当前 WebView2 不支持 HLS 所需的 MSE/基础编解码器'],
    ['webSocket', 'websocket', '当前运行环境不支持 WebSocket'],
  ] as const)('a web view without %s blocks', (field, id, detail) => {
    expect(checkOf(evaluate(windowsEnvironment(), { [field]: false }).checks, id)).toMatchObject({ level: 'blocking', detail });
  });

  it.each([
    [1280, 720, 1, 'pass'],
    [720, 1280, 2, 'pass'],
    [1024, 600, 1.25, 'warning'],
  ])('a %i × %i screen at scale %d is %s', (screenWidth, screenHeight, devicePixelRatio, level) => {
    const check = checkOf(evaluate(windowsEnvironment(), { screenWidth, screenHeight, devicePixelRatio }).checks, 'display');
    expect(check).toMatchObject({ level, detail: `${screenWidth} × ${screenHeight}，缩放 ${devicePixelRatio}` });
  });

  it('warns about a failed CDN probe with its address, and labels further probes generically', () => {
    const list = [...probes(), reachable('http://extra.test/')];
    list[2] = { url: 'http://cdn.test/', reachable: false, latencyMs: 0, detail: '连接超时' };
    const report = evaluate(windowsEnvironment(), {}, shellConfig(), list);
    expect(checkOf(report.checks, 'network-2')).toEqual({
      id: 'network-2',
      label: '媒体 CDN',
      detail: 'http://cdn.test/：连接超时',
      resolution: '检查网络、DNS、防火墙和代理配置，然后重试。',
      level: 'warning',
    });
    expect(checkOf(report.checks, 'network-3').label).toBe('网络服务');
    expect(summarize(report, false, '')).toMatchObject({ canContinue: true, badge: '有警告', tone: 'amber' });
  });
});

describe('Linux machine checks', () => {
  it('passes the machine with the Linux label and the WebKitGTK check in place of WebView2', () => {
    const report = evaluate(linuxEnvironment());
    expect(report.checks.every((check) => check.level === 'pass')).toBe(true);
    expect(report.checks[0]).toEqual({
      id: 'operating-system',
      label: 'Linux 操作系统',
      detail: 'Linux Debian GNU/Linux 12（Linux Kernel 6.1.0）',
      level: 'pass',
    });
    expect(report.checks[3]).toEqual({ id: 'webkitgtk', label: 'WebKitGTK 运行库', detail: '2.50.6', level: 'pass' });
    expect(report.checks.map((check) => check.id)).not.toContain('webview2');
  });

  it.each([
    ['2.40.0', 'pass', '2.40.0'],
    ['+2.44', 'pass', '+2.44'],
    ['3.0.1', 'pass', '3.0.1'],
    ['2.38.6', 'blocking', '当前版本 2.38.6，最低要求 2.40'],
    ['1.99.0', 'blocking', '当前版本 1.99.0，最低要求 2.40'],
    ['2', 'blocking', '未检测到有效版本：2'],
    ['2.x', 'blocking', '未检测到有效版本：2.x'],
    ['4294967296.0', 'blocking', '未检测到有效版本：4294967296.0'],
  ])('WebKitGTK %s is %s', (webviewVersion, level, detail) => {
    const check = checkOf(evaluate({ ...linuxEnvironment(), webviewVersion }).checks, 'webkitgtk');
    expect(check).toMatchObject({ level, detail });
    if (level === 'blocking') expect(check.resolution).toBe('请安装或更新 WebKitGTK 运行库（libwebkit2gtk-4.1）。');
  });

  it('applies the other rules unchanged', () => {
    const report = evaluate({ ...linuxEnvironment(), architecture: 'arm64', sse3Supported: null, totalMemoryBytes: 2 * GIB });
    expect(problemChecks(report).map((check) => [check.id, check.level])).toEqual([
      ['architecture', 'warning'],
      ['memory', 'warning'],
    ]);
    expect(checkOf(report.checks, 'sse3').detail).toBe('当前架构无需检测 SSE3');
  });
});

describe('what the compatibility view makes of a report', () => {
  const mixed = () =>
    evaluate(windowsEnvironment({ architecture: 'arm64', webviewVersion: '109.0.1518.78' }), { screenWidth: 1024, screenHeight: 600 });

  it('lists blocking checks first, then warnings, each in report order', () => {
    expect(problemChecks(mixed()).map((check) => check.id)).toEqual(['webview2', 'architecture', 'display']);
  });

  it.each([
    ['busy', mixed(), true, '', { line: '正在检查操作系统、播放能力和网络环境…', badge: '', tone: 'red', canContinue: false }],
    ['blocking', mixed(), false, '', { line: '发现 1 项不兼容问题，处理后才能运行。', badge: '不兼容', tone: 'red', canContinue: false }],
    [
      'warnings only',
      evaluate(windowsEnvironment({ architecture: 'arm64' })),
      false,
      '',
      { line: '检测完成，可以运行，但有 1 项需要注意。', badge: '有警告', tone: 'amber', canContinue: true },
    ],
    ['passed', evaluate(windowsEnvironment()), false, '', { line: '检测完成，当前设备满足运行要求。', badge: '已通过', tone: 'green', canContinue: false }],
    ['failed without a report', null, false, '读取系统信息失败', { line: '', badge: '检测失败', tone: 'red', canContinue: false }],
    [
      'failed with an earlier report of warnings',
      evaluate(windowsEnvironment({ architecture: 'arm64' })),
      false,
      '探测失败',
      { badge: '检测失败', tone: 'red', canContinue: false },
    ],
    ['busy before any report', null, true, '', { badge: '', tone: 'busy', canContinue: false }],
  ])('%s', (_name, report, busy, error, expected) => {
    expect(summarize(report, busy, error)).toMatchObject(expected);
  });

  it('shows the system, the processor and the runtime named for the platform as chips', () => {
    expect(reportChips(windowsEnvironment())).toEqual(['Windows 10 (19045)', 'x64', 'WebView2 120.0.2210.91']);
    expect(reportChips(linuxEnvironment())).toEqual(['Linux Debian GNU/Linux 12', 'x86_64', 'WebKitGTK 2.50.6']);
  });

  it('copies the report with the application and version first and no token', () => {
    const report = mixed();
    const text = diagnosticText(report, '0.1.0');
    expect(text.split('\n')[1]).toBe('  "application": "澜岫桌面播放器",');
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual(['application', 'version', 'environment', 'capabilities', 'checks', 'generatedAt']);
    expect(parsed.version).toBe('0.1.0');
    expect(parsed.checks).toEqual(report.checks);
    expect(text).not.toMatch(/token/i);
  });
});
