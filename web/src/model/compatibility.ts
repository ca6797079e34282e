// Whether this machine can run the player: the facts gathered from the shell
// and from the web view, turned into a list of checks.
import type { AppConfig, ServiceProbe, SystemEnvironment } from '../bridge/types';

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

export function hasBlockingCheck(report: CompatibilityReport | null | undefined): boolean {
  return report?.checks.some((check) => check.level === 'blocking') ?? false;
}

export function allChecksPass(report: CompatibilityReport): boolean {
  return report.checks.every((check) => check.level === 'pass');
}

/**
 * Turns the machine's facts into checks. The individual rules are not written
 * yet; until then every machine passes.
 */
export function evaluateCompatibility(
  environment: SystemEnvironment,
  capabilities: PlaybackCapabilities,
  _config: AppConfig,
  _probes: readonly ServiceProbe[],
  now: Date = new Date(),
): CompatibilityReport {
  return { environment, capabilities, checks: [], generatedAt: now.toISOString() };
}
