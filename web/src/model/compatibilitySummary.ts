// What the compatibility view shows of a report, and the diagnostic text an
// operator copies from it.
import type { SystemEnvironment } from '../bridge/types';
import { APP_TITLE, fill, texts } from '../texts';
import { webViewRuntimeName, type CheckLevel, type CompatibilityCheck, type CompatibilityReport } from './compatibility';

export type SummaryTone = 'busy' | 'red' | 'amber' | 'green';

export interface CompatibilitySummary {
  /** The header's one line; empty when there is nothing true to say (a failed check without a report). */
  line: string;
  /** The badge's word; empty while busy (the badge is a spinner then). */
  badge: string;
  tone: SummaryTone;
  /** Whether "仍然运行" is offered. */
  canContinue: boolean;
}

/** The checks that did not pass: blocking ones first, then warnings, each in report order. */
export function problemChecks(report: CompatibilityReport | null | undefined): CompatibilityCheck[] {
  const checks = report?.checks ?? [];
  return [...checks.filter((c) => c.level === 'blocking'), ...checks.filter((c) => c.level === 'warning')];
}

export function summarize(report: CompatibilityReport | null | undefined, busy: boolean, error: string): CompatibilitySummary {
  const checks = report?.checks ?? [];
  const blocking = checks.filter((c) => c.level === 'blocking').length;
  const warnings = checks.filter((c) => c.level === 'warning').length;

  let line: string;
  if (busy) line = texts.compatibilityBusyLine;
  else if (blocking > 0) line = fill(texts.compatibilityBlockingLine, { n: blocking });
  else if (warnings > 0) line = fill(texts.compatibilityWarningLine, { n: warnings });
  else line = error && !report ? '' : texts.compatibilityPassedLine;

  let badge = '';
  let tone: SummaryTone = 'busy';
  if (!busy) {
    if (error) badge = texts.badgeFailed;
    else if (blocking > 0) badge = texts.badgeIncompatible;
    else if (warnings > 0) badge = texts.badgeWarnings;
    else badge = texts.badgePassed;
  }
  if (blocking > 0 || (error && !busy)) tone = 'red';
  else if (warnings > 0) tone = 'amber';
  else if (!busy) tone = 'green';

  return { line, badge, tone, canContinue: !busy && !error && blocking === 0 && warnings > 0 };
}

/** The three facts over the list: system, processor, web-view runtime. */
export function reportChips(environment: SystemEnvironment): string[] {
  return [
    `${environment.osName} ${environment.osVersion}`,
    String(environment.architecture),
    fill(texts.chipRuntime, { runtime: webViewRuntimeName(environment), version: environment.webviewVersion }),
  ];
}

export const levelWords: Record<CheckLevel, string> = {
  blocking: texts.levelBlocking,
  warning: texts.levelWarning,
  pass: texts.levelPass,
};

export const levelIcons: Record<CheckLevel, string> = {
  blocking: texts.iconBlocking,
  warning: texts.iconWarning,
  pass: texts.iconPass,
};

/** The report as the operator copies it: no token and no configuration beyond the version. */
export function diagnosticText(report: CompatibilityReport, clientVersion: string): string {
  return JSON.stringify(
    {
      application: APP_TITLE,
      version: clientVersion,
      environment: report.environment,
      capabilities: report.capabilities,
      checks: report.checks,
      generatedAt: report.generatedAt,
    },
    null,
    2,
  );
}
