// Shapes of the values that pass between the page and the native shell.

export interface AppConfig {
  apiHost: string;
  socketIoHost: string;
  cdnHost: string;
  channelName: string;
  clientVersion: string;
  authToken: string;
  deviceId: string;
  orientation: number;
  maxCacheBytes: number;
  maxCacheFiles: number;
}

export interface InitDeviceRequest {
  screenWidth: number;
  screenHeight: number;
  osBrand: string;
  osModel: string;
  osVersion: string;
}

export interface InitDeviceResult {
  deviceUniqueId: string;
  authToken?: string;
  programs?: unknown;
  unbindDisable: boolean;
}

export interface ServiceProbe {
  url: string;
  reachable: boolean;
  latencyMs: number;
  detail: string;
}

export interface CachedMedia {
  key: string;
  sourceUrl: string;
  localUrl: string;
  fileSize: number;
  sha256: string;
  cacheHit: boolean;
}

export interface MediaInspection {
  path: string;
  container: string;
  videoCodec: string;
  audioCodec: string;
  fileSize: number;
  compatible: boolean;
  inspection: string;
}

export interface SystemEnvironment {
  osName: string;
  osVersion: string;
  osBuild: string;
  architecture: string;
  cpuCount: number;
  sse3Supported: boolean | null;
  webviewVersion: string;
  totalMemoryBytes: number;
  availableMemoryBytes: number;
  cacheAvailableBytes: number | null;
  appDataWritable: boolean;
  appCacheWritable: boolean;
}

export type SyncRole = 'none' | 'master' | 'slave';

export interface SyncStatus {
  role: SyncRole | string;
  connected: number;
  expectedSlaves: number;
  timeReady: number;
  resourceReady: number;
  offsetMs: number;
  rttMs: number;
  endpoint?: string;
}

export interface SyncPlayEvent {
  sequence: number;
  programIndex: number;
  startAt: number;
  durationMs: number;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** Names of the events the shell sends to the page, with their payloads. */
export interface ShellEvents {
  'sync-play': SyncPlayEvent;
  'sync-status': SyncStatus;
}
