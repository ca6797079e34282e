// The diagnostics panel's MP4 sample scan: pick files in the shell's dialog,
// let the backend read their codec identifiers.
import { ref, shallowRef } from 'vue';
import * as shell from '../bridge';
import { errorText } from '../bridge';
import type { MediaInspection } from '../bridge/types';
import { texts } from '../texts';

export const SCAN_FILTERS = [{ name: texts.scanFilterName, extensions: ['mp4', 'm4v', 'mov'] }];

/** The part of a path after its last "\" or "/". */
export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function useMediaScan() {
  const results = shallowRef<MediaInspection[]>([]);
  const error = ref('');
  const busy = ref(false);

  async function scan(): Promise<void> {
    if (busy.value) return;
    error.value = '';
    busy.value = true;
    try {
      const paths = await shell.openFileDialog(texts.scanChoose, true, SCAN_FILTERS);
      if (!paths || paths.length === 0) return;
      results.value = await shell.scanMediaFiles(paths);
    } catch (failure) {
      error.value = errorText(failure);
    } finally {
      busy.value = false;
    }
  }

  return { results, error, busy, scan };
}
