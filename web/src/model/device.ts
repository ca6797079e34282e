import type { InitDeviceRequest, SystemEnvironment } from '../bridge/types';

/** What the device tells the service about itself when it registers. */
export function buildInitDeviceRequest(
  environment: SystemEnvironment | null | undefined,
  screenWidth: number,
  screenHeight: number,
): InitDeviceRequest {
  const osName = environment?.osName ?? '';
  const osBuild = environment?.osBuild ?? '';
  const architecture = environment?.architecture ?? '';
  const osVersion = environment?.osVersion ?? '';
  return {
    screenWidth: Math.max(0, Math.round(screenWidth)),
    screenHeight: Math.max(0, Math.round(screenHeight)),
    osBrand: osName || 'Microsoft Windows',
    osModel: osBuild || `${osName || 'Windows'} ${architecture}`,
    osVersion: osVersion || 'Unknown',
  };
}
