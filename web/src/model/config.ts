import type { AppConfig } from '../bridge/types';
import { buildSettings } from '../settings';

/** The front end's own configuration defaults (browser demo, and until the shell answers). */
export function defaultConfig(): AppConfig {
  return {
    apiHost: buildSettings.apiHost,
    socketIoHost: buildSettings.socketIoHost,
    cdnHost: buildSettings.cdnHost,
    channelName: buildSettings.channelName,
    clientVersion: buildSettings.clientVersion,
    authToken: '',
    deviceId: '',
    orientation: 1,
    maxCacheBytes: 10737418240,
    maxCacheFiles: 500,
  };
}

export const BROWSER_DEMO_DEVICE_ID = 'browser-demo';

/** The device counts as bound exactly while it holds a token. */
export function isBound(config: AppConfig): boolean {
  return config.authToken !== '';
}
