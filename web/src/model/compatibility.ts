// Whether this machine can run the player: the facts gathered from the shell
// and from the web view, turned into an ordered list of checks.
import type { AppConfig, ServiceProbe, SystemEnvironment } from '../bridge/types';
import { checkTexts as t, fill } from '../texts';

export type CheckLevel = 'pass' | 'warning' | 'blocking';

export interface PlaybackCapabilities {
  mp4H264Aac: boolean;
  hlsMse: boolean;
  webSocket: boolean;
  screenWidth: number;
  screenHeight: number;
  devicePixelRatio: number;
}

export interface CompatibilityCheck {
  id: string;
  label: string;
  detail: string;
  resolution?: string;
  level: CheckLevel;
}

export interface CompatibilityReport {
  environment: SystemEnvironment;
  capabilities: PlaybackCapabilities;
  checks: CompatibilityCheck[];
  generatedAt: string;
}

export const MIN_WINDOWS_BUILD = 16299;
export const VALIDATED_FROM_BUILD = 19045;
export const VALIDATED_OLDER_BUILDS: readonly number[] = [17763, 19044];
export const MIN_WEBVIEW2_MAJOR = 110;
export const MIN_WEBKITGTK: readonly [number, number] = [2, 40];
export const RECOMMENDED_MEMORY_BYTES = 4 * 1024 ** 3;
export const CACHE_HEADROOM_BYTES = 512 * 1024 ** 2;
export const MIN_SCREEN_SHORT_EDGE = 720;

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;
const UINT32_MAX = 4294967295;

export function hasBlockingCheck(report: CompatibilityReport | null | undefined): boolean {
  return report?.checks.some((check) => check.level === 'blocking') ?? false;
}

export function allChecksPass(report: CompatibilityReport): boolean {
  return report.checks.every((check) => check.level === 'pass');
}

/** The Windows build from the version texts, or undefined when none is recognisable. */
export function parseWindowsBuild(osVersion: string, osBuild: string): number | undefined {
  const named = /\bbuild\s+(\d{4,6})(?!\d)/i.exec(osBuild ?? '');
  if (named) return Number(named[1]);
  const runs = (osVersion ?? '').match(/\d+/g) ?? [];
  for (let i = 2; i < runs.length; i += 1) {
    const value = Number(runs[i]);
    if (value >= 10000) return value;
  }
  return undefined;
}

/** The number before the first "." of a version text; an empty text reads as 0. */
export function parseMajorVersion(version: string): number | undefined {
  const head = (version ?? '').trim().split('.')[0];
  const value = Number(head);
  return Number.isFinite(value) ? value : undefined;
}

/** An unsigned 32-bit decimal with at most one leading "+", as the shell reads version pieces. */
function readVersionPiece(piece: string | undefined): number | undefined {
  if (piece === undefined || !/^\+?\d+$/.test(piece)) return undefined;
  const value = Number(piece.replace(/^\+/, ''));
  return value <= UINT32_MAX ? value : undefined;
}

/** Major and minor of a WebKitGTK version text ("2.50.6"), or undefined when unreadable. */
export function parseWebKitVersion(version: string): [number, number] | undefined {
  const pieces = (version ?? '').trim().split('.');
  const major = readVersionPiece(pieces[0]);
  const minor = readVersionPiece(pieces[1]);
  return major === undefined || minor === undefined ? undefined : [major, minor];
}

export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return t.bytesUnknown;
  if (bytes >= GIB) return fill(t.gigabytes, { value: (bytes / GIB).toFixed(1) });
  return fill(t.megabytes, { value: Math.round(bytes / MIB) });
}

export function isLinuxEnvironment(environment: SystemEnvironment): boolean {
  return (environment.osName ?? '').trim().toLowerCase() === 'linux';
}

/** The name of the web-view runtime the environment reports a version of. */
export function webViewRuntimeName(environment: SystemEnvironment | null | undefined): string {
  return environment && isLinuxEnvironment(environment) ? 'WebKitGTK' : 'WebView2';
}

function check(id: string, label: string, level: CheckLevel, detail: string, resolution?: string): CompatibilityCheck {
  return level === 'pass' || resolution === undefined ? { id, label, detail, level } : { id, label, detail, resolution, level };
}

function operatingSystemCheck(env: SystemEnvironment): CompatibilityCheck {
  const id = 'operating-system';
  if (isLinuxEnvironment(env)) {
    const detail = fill(t.osLinuxPass, { osName: env.osName, osVersion: env.osVersion, osBuild: env.osBuild });
    return check(id, t.linuxLabel, 'pass', detail);
  }
  const label = t.windowsLabel;
  if (!`${env.osName} ${env.osBuild}`.toLowerCase().includes('windows')) {
    return check(id, label, 'blocking', fill(t.osNotWindows, { osName: env.osName, osVersion: env.osVersion }), t.osNotWindowsResolution);
  }
  const build = parseWindowsBuild(env.osVersion, env.osBuild);
  if (build !== undefined && build < MIN_WINDOWS_BUILD) {
    return check(id, label, 'blocking', fill(t.osTooOld, { n: build, minimum: MIN_WINDOWS_BUILD }), t.osTooOldResolution);
  }
  if (build === undefined) {
    return check(id, label, 'warning', fill(t.osUnknownBuild, { osVersion: env.osVersion }), t.osUnvalidatedResolution);
  }
  if (build < VALIDATED_FROM_BUILD && !VALIDATED_OLDER_BUILDS.includes(build)) {
    return check(id, label, 'warning', fill(t.osUnvalidated, { n: build }), t.osUnvalidatedResolution);
  }
  return check(id, label, 'pass', fill(t.osWindowsPass, { osName: env.osName, osVersion: env.osVersion, n: build }));
}

function architectureCheck(env: SystemEnvironment): CompatibilityCheck {
  const id = 'architecture';
  const arch = String(env.architecture ?? '');
  const lower = arch.toLowerCase();
  if (lower.includes('arm') || lower.includes('aarch64')) {
    return check(id, t.architectureLabel, 'warning', fill(t.architectureArm, { architecture: arch }), t.architectureArmResolution);
  }
  if (['x86_64', 'amd64', 'x64'].some((name) => lower.includes(name))) {
    return check(id, t.architectureLabel, 'pass', fill(t.architecturePass, { architecture: arch, cpuCount: env.cpuCount }));
  }
  return check(
    id,
    t.architectureLabel,
    'blocking',
    fill(t.architectureUnsupported, { architecture: arch }),
    t.architectureUnsupportedResolution,
  );
}

function sse3Check(env: SystemEnvironment): CompatibilityCheck {
  if (env.sse3Supported === false) return check('sse3', t.sse3Label, 'blocking', t.sse3Missing, t.sse3MissingResolution);
  return check('sse3', t.sse3Label, 'pass', env.sse3Supported === true ? t.sse3Pass : t.sse3NotNeeded);
}

function webViewCheck(env: SystemEnvironment): CompatibilityCheck {
  const version = String(env.webviewVersion ?? '');
  if (isLinuxEnvironment(env)) {
    const parsed = parseWebKitVersion(version);
    const [minMajor, minMinor] = MIN_WEBKITGTK;
    const label = t.webkitgtkLabel;
    if (!parsed) return check('webkitgtk', label, 'blocking', fill(t.runtimeInvalid, { webviewVersion: version }), t.webkitgtkResolution);
    const [major, minor] = parsed;
    if (major < minMajor || (major === minMajor && minor < minMinor)) {
      const detail = fill(t.runtimeTooOld, { webviewVersion: version, minimum: `${minMajor}.${minMinor}` });
      return check('webkitgtk', label, 'blocking', detail, t.webkitgtkResolution);
    }
    return check('webkitgtk', label, 'pass', version);
  }
  const major = parseMajorVersion(version);
  const label = t.webview2Label;
  if (major === undefined) {
    return check('webview2', label, 'blocking', fill(t.runtimeInvalid, { webviewVersion: version }), t.webview2Resolution);
  }
  if (major < MIN_WEBVIEW2_MAJOR) {
    const detail = fill(t.runtimeTooOld, { webviewVersion: version, minimum: MIN_WEBVIEW2_MAJOR });
    return check('webview2', label, 'blocking', detail, t.webview2Resolution);
  }
  return check('webview2', label, 'pass', version);
}

function storageCheck(env: SystemEnvironment): CompatibilityCheck {
  if (env.appDataWritable === false || env.appCacheWritable === false) {
    const state = (writable: boolean) => (writable === false ? t.notWritable : t.writable);
    const detail = fill(t.storageState, { config: state(env.appDataWritable), cache: state(env.appCacheWritable) });
    return check('storage-writable', t.storageLabel, 'blocking', detail, t.storageResolution);
  }
  return check('storage-writable', t.storageLabel, 'pass', t.storagePass);
}

function memoryCheck(env: SystemEnvironment): CompatibilityCheck {
  const total = env.totalMemoryBytes;
  if (total > 0 && total < RECOMMENDED_MEMORY_BYTES) {
    return check('memory', t.memoryLabel, 'warning', fill(t.memoryLow, { total: formatBytes(total) }), t.memoryLowResolution);
  }
  const detail = fill(t.memoryPass, { total: formatBytes(total), available: formatBytes(env.availableMemoryBytes) });
  return check('memory', t.memoryLabel, 'pass', detail);
}

function diskCheck(env: SystemEnvironment, config: AppConfig): CompatibilityCheck {
  const available = env.cacheAvailableBytes;
  const need = Number(config.maxCacheBytes) + CACHE_HEADROOM_BYTES;
  if (available === undefined || available === null) {
    return check('disk-space', t.diskLabel, 'warning', t.diskUnknown, t.diskUnknownResolution);
  }
  if (available < need) {
    const detail = fill(t.diskLow, { available: formatBytes(available), need: formatBytes(need) });
    return check('disk-space', t.diskLabel, 'warning', detail, t.diskLowResolution);
  }
  return check('disk-space', t.diskLabel, 'pass', fill(t.diskPass, { available: formatBytes(available) }));
}

function abilityCheck(
  id: string,
  label: string,
  present: boolean,
  pass: string,
  missing: string,
  resolution: string,
): CompatibilityCheck {
  return present ? check(id, label, 'pass', pass) : check(id, label, 'blocking', missing, resolution);
}

function displayCheck(caps: PlaybackCapabilities): CompatibilityCheck {
  const detail = fill(t.displayDetail, {
    screenWidth: caps.screenWidth,
    screenHeight: caps.screenHeight,
    devicePixelRatio: caps.devicePixelRatio,
  });
  const small = Math.min(caps.screenWidth, caps.screenHeight) < MIN_SCREEN_SHORT_EDGE;
  return small ? check('display', t.displayLabel, 'warning', detail, t.displaySmallResolution) : check('display', t.displayLabel, 'pass', detail);
}

function networkCheck(probe: ServiceProbe, position: number): CompatibilityCheck {
  const id = `network-${position}`;
  const label = t.networkLabels[position] ?? t.networkOtherLabel;
  if (probe.reachable) return check(id, label, 'pass', fill(t.networkPass, { detail: probe.detail, latencyMs: probe.latencyMs }));
  return check(id, label, 'warning', fill(t.networkFailed, { url: probe.url, detail: probe.detail }), t.networkResolution);
}

/** Turns the machine's facts into the checks, in their fixed order. */
export function evaluateCompatibility(
  environment: SystemEnvironment,
  capabilities: PlaybackCapabilities,
  config: AppConfig,
  probes: readonly ServiceProbe[],
  now: Date = new Date(),
): CompatibilityReport {
  const checks: CompatibilityCheck[] = [
    operatingSystemCheck(environment),
    architectureCheck(environment),
    sse3Check(environment),
    webViewCheck(environment),
    storageCheck(environment),
    memoryCheck(environment),
    diskCheck(environment, config),
    abilityCheck('mp4-codec', t.mp4Label, capabilities.mp4H264Aac, t.mp4Pass, t.mp4Missing, t.mp4MissingResolution),
    abilityCheck('hls-mse', t.hlsLabel, capabilities.hlsMse, t.hlsPass, t.hlsMissing, t.hlsMissingResolution),
    abilityCheck('websocket', t.websocketLabel, capabilities.webSocket, t.websocketPass, t.websocketMissing, t.websocketMissingResolution),
    displayCheck(capabilities),
    ...(probes ?? []).map(networkCheck),
  ];
  return { environment, capabilities, checks, generatedAt: now.toISOString() };
}
