// What the player reports over the remote-control channel: which item
// started (ADLOG) and the device report (WINDOWS_LOGS).
import type { AppConfig, SystemEnvironment } from '../bridge/types';
import { webViewRuntimeName } from '../model/compatibility';
import { ProgramType, type ProgramItem } from '../model/playlist';

/** Item starts closer together than this are reported once. */
export const PLAYBACK_REPORT_GAP_MS = 3000;

export function playbackReportDue(now: number, lastReportAt: number): boolean {
  return now - lastReportAt >= PLAYBACK_REPORT_GAP_MS;
}

/** The ADLOG payload: the token and one id of the item, the most specific it has. */
export function playbackReport(token: string, item: ProgramItem): Record<string, string | number> {
  const report: Record<string, string | number> = { authToken: token };
  if (item.resourceId > 0) report.resourceId = item.resourceId;
  else if (item.websiteId > 0) report.websiteId = item.websiteId;
  else if (item.type === ProgramType.LIVE) report.liveId = item.url;
  return report;
}

export function deviceInfo(environment: SystemEnvironment | null | undefined, userAgent: string): string {
  if (!environment) return userAgent;
  const { osName, osVersion, osBuild, architecture, webviewVersion } = environment;
  return `${osName} ${osVersion}; ${osBuild}; ${architecture}; ${webViewRuntimeName(environment)} ${webviewVersion}`;
}

export interface DeviceReportFacts {
  config: AppConfig;
  environment: SystemEnvironment | null | undefined;
  userAgent: string;
  screenWidth: number;
  screenHeight: number;
  mainItems: number;
  now: Date;
}

/** The WINDOWS_LOGS payload, its fields in the order the service reads them. */
export function deviceReport(facts: DeviceReportFacts) {
  const { config } = facts;
  return {
    Token: config.authToken,
    DeviceId: config.deviceId,
    DeviceInfo: deviceInfo(facts.environment, facts.userAgent),
    ScreenOrientation: config.orientation,
    ScreenWidth: facts.screenWidth,
    ScreenHeight: facts.screenHeight,
    ClientVersion: config.clientVersion,
    ClientChannel: config.channelName,
    ClientTime: facts.now.toISOString(),
    Programs_Main: facts.mainItems,
  };
}
