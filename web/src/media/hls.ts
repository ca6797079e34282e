// hls.js, loaded on first use so that the start-up bundle stays small. Its
// transmuxing worker runs from a blob: address built from the worker bundle
// that ships with hls.js.
import type Hls from 'hls.js';
import type { HlsConfig } from 'hls.js';

export type HlsClass = typeof Hls;
export type HlsPlayer = Hls;

/** Settings used for every stream; everything else keeps the hls.js defaults. */
export const HLS_SETTINGS = {
  enableWorker: true,
  lowLatencyMode: false,
  liveSyncDurationCount: 3,
  liveMaxLatencyDurationCount: 8,
  maxBufferLength: 30,
  backBufferLength: 30,
} as const satisfies Partial<HlsConfig>;

interface LoadedHls {
  Hls: HlsClass;
  workerPath: string | null;
}

let loading: Promise<LoadedHls> | undefined;

async function load(): Promise<LoadedHls> {
  const [module, worker] = await Promise.all([import('hls.js'), import('hls.js/dist/hls.worker.js?raw')]);
  let workerPath: string | null = null;
  try {
    workerPath = URL.createObjectURL(new Blob([worker.default], { type: 'text/javascript' }));
  } catch {
    workerPath = null; // hls.js then transmuxes on the page's thread
  }
  return { Hls: module.default, workerPath };
}

function loaded(): Promise<LoadedHls> {
  loading ??= load().catch((error: unknown) => {
    loading = undefined;
    throw error;
  });
  return loading;
}

/** The hls.js class and the settings for a new player (worker address included). */
export async function loadHls(): Promise<{ Hls: HlsClass; config: Partial<HlsConfig> }> {
  const { Hls, workerPath } = await loaded();
  return { Hls, config: { ...HLS_SETTINGS, ...(workerPath ? { workerPath } : {}) } };
}
