// The playlist as the player works with it: the normalised form of whatever
// JSON the service, the demo or a remote command hands over, and the small
// rules the deck, the overlay and the pre-cache share. Every function is pure
// and accepts input of any shape without throwing.

export const ProgramType = {
  VIDEO: 1,
  IMAGE: 2,
  WEBSITE: 3,
  FLOAT: 4,
  MARQUEE: 5,
  LIVE: 6,
} as const;

export const ListType = {
  MAIN: 1,
  FULLSCREEN: 4,
} as const;

export interface ProgramItem {
  listType: number;
  type: number;
  url: string;
  text: string;
  showPosition: number;
  showTime: number;
  hideTime: number;
  fontColor: string;
  bgColor: string;
  floatSize: number;
  marqueeSpeed: number;
  marqueeTextSize: number;
  resourceId: number;
  websiteId: number;
  imageFullScreen: boolean;
  expectedSha256?: string | null;
}

export interface PlayConfig {
  cfgImageFullScreen: unknown;
  cfgVideoFullScreen: unknown;
  cfgImageShowTime: unknown;
  [field: string]: unknown;
}

export interface SyncPlayInfo {
  isMaster?: unknown;
  screenCount?: unknown;
  programs?: unknown;
  [field: string]: unknown;
}

export interface NormalizedPlaylist {
  main: ProgramItem[];
  floating: ProgramItem[];
  marquee: ProgramItem[];
  fullscreen?: ProgramItem;
  playConfig: PlayConfig;
  syncPlayInfo?: SyncPlayInfo;
}

export type MediaKind = 'video' | 'image';

export interface CacheTarget {
  sourceUrl: string;
  program: ProgramItem;
  mediaKind: MediaKind;
}

export const DEFAULT_PLAY_CONFIG = {
  cfgImageFullScreen: 0,
  cfgVideoFullScreen: 0,
  cfgImageShowTime: 15000,
} as const;

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null;
}

/** The value as a finite number, else `fallback`. */
export function toNumber(value: unknown, fallback: number): number {
  let result: number;
  if (typeof value === 'number') result = value;
  else if (typeof value === 'string') result = value.trim() === '' ? 0 : Number(value.trim());
  else if (typeof value === 'boolean') result = value ? 1 : 0;
  else if (value === null) result = 0;
  else return fallback;
  return Number.isFinite(result) ? result : fallback;
}

/** The item's `configs` settings: an object, or the JSON text of one; else empty. */
export function parseItemConfigs(item: unknown): JsonObject {
  if (!isObject(item)) return {};
  const configs = item.configs;
  if (isObject(configs)) return configs;
  if (typeof configs !== 'string' || configs === '') return {};
  try {
    const parsed: unknown = JSON.parse(configs);
    return isObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

function text(value: unknown, fallback: string): string {
  if (!isPresent(value)) return fallback;
  return typeof value === 'string' ? value : String(value);
}

function flag(value: unknown): boolean {
  if (value === true) return true;
  if (typeof value === 'number') return value !== 0 && !Number.isNaN(value);
  if (typeof value === 'string') return value !== '';
  return false;
}

export function normalizeItem(raw: unknown): ProgramItem {
  const item = isObject(raw) ? raw : {};
  const configs = parseItemConfigs(item);
  const either = (own: string, fromConfigs: string): unknown =>
    isPresent(item[own]) ? item[own] : configs[fromConfigs];

  const result: ProgramItem = {
    listType: toNumber(item.listType, ListType.MAIN),
    type: toNumber(item.type, ProgramType.VIDEO),
    url: text(item.url, ''),
    text: text(item.text, ''),
    showPosition: toNumber(item.showPosition, 3),
    showTime: toNumber(either('showTime', 'showTime'), 10000),
    hideTime: toNumber(either('hideTime', 'hideTime'), 10000),
    fontColor: text(either('fontColor', 'fontColor'), '#ffffff'),
    bgColor: text(either('bgColor', 'bgColor'), '#c4c4c4'),
    floatSize: toNumber(either('floatSize', 'floatSize'), 300),
    marqueeSpeed: toNumber(either('marqueeSpeed', 'speed'), 3),
    marqueeTextSize: toNumber(either('marqueeTextSize', 'textSize'), 20),
    resourceId: toNumber(item.resourceId, 0),
    websiteId: toNumber(item.websiteId, 0),
    imageFullScreen: flag(item.imageFullScreen),
  };
  if (item.expectedSha256 !== undefined) result.expectedSha256 = item.expectedSha256 as string | null;
  return result;
}

function normalizeList(value: unknown): ProgramItem[] {
  return Array.isArray(value) ? value.map(normalizeItem) : [];
}

export function normalizePlaylist(raw: unknown): NormalizedPlaylist {
  const playlist = isObject(raw) ? raw : {};
  const playConfig: PlayConfig = {
    ...DEFAULT_PLAY_CONFIG,
    ...(isObject(playlist.playConfig) ? playlist.playConfig : {}),
  };

  if (isPresent(playlist.syncPlayInfo)) {
    const syncPlayInfo = playlist.syncPlayInfo as SyncPlayInfo;
    const programs = isObject(syncPlayInfo) ? syncPlayInfo.programs : undefined;
    return { main: normalizeList(programs), floating: [], marquee: [], playConfig, syncPlayInfo };
  }

  const result: NormalizedPlaylist = {
    main: normalizeList(playlist.main),
    floating: isObject(playlist.float) ? [normalizeItem(playlist.float)] : [],
    marquee: isObject(playlist.marquee) ? [normalizeItem(playlist.marquee)] : [],
    playConfig,
  };

  for (const app of Array.isArray(playlist.apps) ? playlist.apps : []) {
    const item = normalizeItem(app);
    if (item.listType === ListType.FULLSCREEN) {
      result.fullscreen = item;
      continue;
    }
    switch (item.type) {
      case ProgramType.FLOAT:
        result.floating.push(item);
        break;
      case ProgramType.MARQUEE:
        result.marquee.push(item);
        break;
      case ProgramType.IMAGE:
      case ProgramType.VIDEO:
      case ProgramType.WEBSITE:
      case ProgramType.LIVE:
        result.main.push(item);
        break;
      default:
        break;
    }
  }
  return result;
}

/** Whether the playlist makes this screen one tile of a synchronised wall. */
export function hasSyncInfo(playlist: NormalizedPlaylist): boolean {
  return playlist.syncPlayInfo !== undefined && playlist.syncPlayInfo !== null;
}

const ABSOLUTE_URL = /^(?:https?|data|blob):/i;
const WEB_URL = /^https?:/i;
const HLS_ADDRESS = /\.m3u8(?:$|[?#])/i;

/** The item's absolute address; relative addresses hang under `cdnHost`. */
export function resolveMediaUrl(item: ProgramItem, cdnHost: string): string {
  const url = item.url;
  if (ABSOLUTE_URL.test(url)) return url;
  const base = cdnHost.endsWith('/') ? cdnHost : `${cdnHost}/`;
  return base + url.replace(/^\/+/, '');
}

export function isHlsSource(item: ProgramItem, resolvedUrl: string): boolean {
  return item.type === ProgramType.LIVE || HLS_ADDRESS.test(resolvedUrl);
}

/**
 * How long the item plays before the deck moves on, in ms; 0 means until it
 * ends or is replaced. `imageShowTime` is the playlist's `cfgImageShowTime`.
 */
export function playDurationMs(item: ProgramItem, imageShowTime: unknown): number {
  const showTime = item.showTime;
  switch (item.type) {
    case ProgramType.IMAGE:
      return showTime > 0 ? showTime : toNumber(imageShowTime, DEFAULT_PLAY_CONFIG.cfgImageShowTime);
    case ProgramType.WEBSITE:
      return Math.max(showTime, 1000);
    case ProgramType.LIVE:
      return 0;
    default:
      return showTime > 0 ? showTime : 0;
  }
}

/** The media of `items` worth keeping on local disk, one target per address. */
export function collectCacheTargets(items: readonly ProgramItem[], cdnHost: string): CacheTarget[] {
  const targets: CacheTarget[] = [];
  const positions = new Map<string, number>();
  for (const program of items) {
    const sourceUrl = resolveMediaUrl(program, cdnHost);
    if (!WEB_URL.test(sourceUrl)) continue;
    let mediaKind: MediaKind;
    if (program.type === ProgramType.VIDEO && !isHlsSource(program, sourceUrl)) mediaKind = 'video';
    else if (program.type === ProgramType.IMAGE || program.type === ProgramType.FLOAT) mediaKind = 'image';
    else continue;

    const at = positions.get(sourceUrl);
    if (at === undefined) {
      positions.set(sourceUrl, targets.length);
      targets.push({ sourceUrl, program, mediaKind });
    } else {
      targets[at] = { sourceUrl, program, mediaKind };
    }
  }
  return targets;
}
