// One wrapper per shell command, with the command's own argument names.
import { invoke } from './shell';
import type {
  AppConfig,
  CachedMedia,
  FileFilter,
  InitDeviceRequest,
  InitDeviceResult,
  MediaInspection,
  ServiceProbe,
  SyncStatus,
  SystemEnvironment,
} from './types';

export const loadConfig = () => invoke<AppConfig>('load_config');
export const saveConfig = (config: AppConfig) => invoke<null>('save_config', { config });

export const initializeDevice = (request: InitDeviceRequest) =>
  invoke<InitDeviceResult>('initialize_device', { request });
export const loginByToken = (token: string) => invoke<null>('login_by_token', { token });
export const checkBindState = (deviceCode: string, deviceId: string) =>
  invoke<string | null>('check_bind_state', { deviceCode, deviceId });
export const unbindDevice = () => invoke<null>('unbind_device');

export const loadPlaylist = (token: string) => invoke<unknown>('load_playlist', { token });
export const loadScreenOrientation = (token: string) => invoke<number | null>('load_screen_orientation', { token });
export const updateResolution = (token: string, width: number, height: number) =>
  invoke<null>('update_resolution', { token, width, height });
export const updateMasterHost = (token: string, host: string) => invoke<null>('update_master_host', { token, host });
export const getMasterHost = (token: string) => invoke<string>('get_master_host', { token });

export const probeServices = (urls: string[]) => invoke<ServiceProbe[]>('probe_services', { urls });

export const cacheMedia = (sourceUrl: string, mediaKind: string, expectedSha256?: string | null) =>
  invoke<CachedMedia>('cache_media', { sourceUrl, mediaKind, expectedSha256: expectedSha256 ?? null });
export const resolveCachedMedia = (sourceUrl: string) => invoke<string | null>('resolve_cached_media', { sourceUrl });
export const scanMediaFiles = (paths: string[]) => invoke<MediaInspection[]>('scan_media_files', { paths });

export const getSystemEnvironment = () => invoke<SystemEnvironment>('get_system_environment');

export const startSyncMaster = (expectedSlaves: number | null) =>
  invoke<string>('start_sync_master', { expectedSlaves });
export const startSyncSlave = (endpoint: string) => invoke<null>('start_sync_slave', { endpoint });
export const markSyncResourceReady = () => invoke<null>('mark_sync_resource_ready');
export const getSyncStatus = () => invoke<SyncStatus>('get_sync_status');
export const scheduleSyncPlay = (programIndex: number, startAt: number, durationMs: number) =>
  invoke<null>('schedule_sync_play', { programIndex, startAt, durationMs });
export const stopSync = () => invoke<null>('stop_sync');

export const restartApp = () => invoke<null>('restart_app');
export const exitApp = () => invoke<null>('exit_app');

// Window services of the shell.
export const setFullscreen = (fullscreen: boolean) => invoke<null>('set_fullscreen', { fullscreen });
export const setDecorations = (decorations: boolean) => invoke<null>('set_decorations', { decorations });
export const isFullscreen = () => invoke<boolean>('is_fullscreen');
export const openFileDialog = (title: string, multiple: boolean, filters: FileFilter[]) =>
  invoke<string[] | null>('open_file_dialog', { title, multiple, filters });
