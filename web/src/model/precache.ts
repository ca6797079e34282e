// Downloads a playlist's media into the local cache, two at a time, before and
// while the deck plays them. A failed download never stops the others.
import type { CachedMedia } from '../bridge/types';
import type { CacheTarget } from './playlist';
import { errorText } from '../bridge/shell';
import { fill, texts } from '../texts';

export interface PrecacheHooks {
  cache(target: CacheTarget): Promise<CachedMedia>;
  progress(text: string): void;
  cached(sourceUrl: string, localUrl: string): void;
  warn?(message: string, url: string, error: string): void;
}

export const PRECACHE_BATCH = 2;

export async function precacheTargets(targets: readonly CacheTarget[], hooks: PrecacheHooks): Promise<void> {
  const total = targets.length;
  if (total === 0) {
    hooks.progress(texts.cacheNothing);
    return;
  }
  let done = 0;
  const report = () => hooks.progress(fill(texts.cacheProgress, { done, total }));

  const one = async (target: CacheTarget) => {
    report();
    try {
      const media = await hooks.cache(target);
      if (typeof media?.localUrl !== 'string' || media.localUrl === '') throw new Error(String(media?.localUrl));
      hooks.cached(target.sourceUrl, media.localUrl);
    } catch (error) {
      (hooks.warn ?? defaultWarn)(texts.cacheFallbackWarning, target.sourceUrl, errorText(error));
    }
    done += 1;
    report();
  };

  for (let start = 0; start < total; start += PRECACHE_BATCH) {
    await Promise.allSettled(targets.slice(start, start + PRECACHE_BATCH).map(one));
  }
  hooks.progress(fill(texts.cacheDone, { done, total }));
}

function defaultWarn(message: string, url: string, error: string): void {
  console.warn(message, url, error);
}
