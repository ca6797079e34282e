// The player deck's two-slot schedule: one slot is on screen while the other
// loads the next item; the deck switches only when the next item is ready, so
// the screen never goes black between items.
import { computed, onBeforeUnmount, ref, shallowReactive, watch } from 'vue';
import { playDurationMs, ProgramType, resolveMediaUrl, type ProgramItem } from '../model/playlist';
import { timerDelay } from '../model/timing';

export interface DeckProps {
  programs: readonly ProgramItem[];
  cdnHost: string;
  cachedUrls: ReadonlyMap<string, string>;
  imageShowTime: unknown;
  externallyScheduled: boolean;
  initialIndex?: number;
}

export interface DeckEvents {
  change(item: ProgramItem, index: number): void;
  complete(item: ProgramItem, index: number): void;
  error(message: string, item: ProgramItem | undefined): void;
}

export interface SlotRecord {
  program: ProgramItem | undefined;
  source: string;
  playlistIndex: number;
  ready: boolean;
  /** The slot reported a failure for its current load. */
  failed: boolean;
  /** Changes with every load and every source swap; events of older loads are ignored. */
  generation: number;
  /** Changes with every new item, so that the element is created afresh. */
  elementKey: number;
  /** Counts how often the slot was shown; a repeat show restarts a finished video. */
  shown: number;
}

/** Delay after which a failed item is completed, or skipped when it was never shown. */
export const FAILED_ITEM_DELAY_MS = 2000;
/**
 * The outgoing slot keeps its picture until the 0.12 s cross-fade (style.css,
 * `.media-slot`) has finished; reloading it earlier would fade the incoming
 * item in over black.
 */
export const PRELOAD_AFTER_SWITCH_MS = 250;

function emptySlot(): SlotRecord {
  return { program: undefined, source: '', playlistIndex: -1, ready: false, failed: false, generation: 0, elementKey: 0, shown: 0 };
}

function wrap(index: number, length: number): number {
  return ((index % length) + length) % length;
}

export function useDeck(props: DeckProps, emit: DeckEvents) {
  // Shallow, so that a slot hands out the very item objects of `programs`.
  const slots: SlotRecord[] = [shallowReactive(emptySlot()), shallowReactive(emptySlot())];
  const activeSlot = ref(0);
  const currentIndex = ref(-1);
  let requestedIndex = -1;

  let advanceTimer: ReturnType<typeof setTimeout> | undefined;
  let skipTimer: ReturnType<typeof setTimeout> | undefined;
  let preloadTimer: ReturnType<typeof setTimeout> | undefined;
  const failureTimers = new Set<ReturnType<typeof setTimeout>>();

  const currentProgram = computed(() =>
    currentIndex.value >= 0 ? props.programs[currentIndex.value] : undefined,
  );

  function sourceOf(item: ProgramItem): string {
    const resolved = resolveMediaUrl(item, props.cdnHost);
    return props.cachedUrls.get(resolved) ?? resolved;
  }

  function isActive(slot: number): boolean {
    return activeSlot.value === slot && slots[slot].playlistIndex === currentIndex.value;
  }

  function loadSlot(slot: number, index: number): void {
    const record = slots[slot];
    const item = index >= 0 ? props.programs[index] : undefined;
    record.program = item;
    record.source = item ? sourceOf(item) : '';
    record.playlistIndex = index;
    record.ready = false;
    record.failed = false;
    record.generation += 1;
    record.elementKey += 1;
  }

  function clearAdvanceTimer(): void {
    if (advanceTimer !== undefined) clearTimeout(advanceTimer);
    advanceTimer = undefined;
  }

  function clearSkipTimer(): void {
    if (skipTimer !== undefined) clearTimeout(skipTimer);
    skipTimer = undefined;
  }

  function clearPreloadTimer(): void {
    if (preloadTimer !== undefined) clearTimeout(preloadTimer);
    preloadTimer = undefined;
  }

  function clearAllTimers(): void {
    clearAdvanceTimer();
    clearSkipTimer();
    clearPreloadTimer();
    failureTimers.forEach(clearTimeout);
    failureTimers.clear();
  }

  function armAdvanceTimer(item: ProgramItem, index: number): void {
    clearAdvanceTimer();
    if (item.type === ProgramType.VIDEO || item.type === ProgramType.LIVE) return;
    const duration = playDurationMs(item, props.imageShowTime);
    if (duration > 0) advanceTimer = setTimeout(() => completeItem(item, index), timerDelay(duration));
  }

  function preloadNext(): void {
    const length = props.programs.length;
    if (length < 2 || currentIndex.value < 0) return;
    const next = (currentIndex.value + 1) % length;
    const inactive = 1 - activeSlot.value;
    const record = slots[inactive];
    // A slot that failed earlier gets one fresh attempt per round.
    if (record.playlistIndex !== next || record.failed) loadSlot(inactive, next);
  }

  function showSlot(slot: number): void {
    const record = slots[slot];
    if (!record.program || record.playlistIndex !== requestedIndex) return;
    clearSkipTimer();
    activeSlot.value = slot;
    currentIndex.value = record.playlistIndex;
    record.shown += 1;
    emit.change(record.program, record.playlistIndex);
    armAdvanceTimer(record.program, record.playlistIndex);
    clearPreloadTimer();
    preloadTimer = setTimeout(() => {
      preloadTimer = undefined;
      preloadNext();
    }, PRELOAD_AFTER_SWITCH_MS);
  }

  function completeItem(item: ProgramItem, index: number): void {
    if (index !== currentIndex.value || props.programs[index] !== item) return;
    clearAdvanceTimer();
    emit.complete(item, index);
    if (!props.externallyScheduled) playIndex((index + 1) % props.programs.length);
  }

  // An item that fails before it was ever shown must not hold up the deck: it
  // counts as finished after the same delay as a failure on screen.
  function armSkip(slot: number): void {
    clearSkipTimer();
    const record = slots[slot];
    const { program, playlistIndex, generation } = record;
    if (!program) return;
    skipTimer = setTimeout(() => {
      skipTimer = undefined;
      if (requestedIndex !== playlistIndex || record.generation !== generation || !record.failed) return;
      emit.complete(program, playlistIndex);
      if (!props.externallyScheduled) playIndex(playlistIndex + 1);
    }, FAILED_ITEM_DELAY_MS);
  }

  function playIndex(index: number): void {
    const length = props.programs.length;
    if (length === 0 || !Number.isFinite(index)) return;
    const target = wrap(Math.trunc(index), length);
    requestedIndex = target;
    clearSkipTimer();

    const order = [activeSlot.value, 1 - activeSlot.value];
    const holder = order.find((slot) => slots[slot].program && slots[slot].playlistIndex === target);
    if (holder !== undefined) {
      const record = slots[holder];
      if (record.failed) {
        // The only item gets a fresh attempt; otherwise the failed one is skipped.
        if (length === 1) loadSlot(holder, target);
        else armSkip(holder);
      } else if (record.ready) {
        showSlot(holder);
      }
      return;
    }
    loadSlot(currentIndex.value === -1 ? activeSlot.value : 1 - activeSlot.value, target);
  }

  function reset(): void {
    clearAllTimers();
    currentIndex.value = -1;
    requestedIndex = -1;
    for (const record of slots) {
      record.program = undefined;
      record.source = '';
      record.playlistIndex = -1;
      record.ready = false;
      record.failed = false;
      record.generation += 1;
      record.elementKey += 1;
    }
    const length = props.programs.length;
    if (length === 0) return;
    const initial = wrap(Math.trunc(props.initialIndex ?? 0) || 0, length);
    if (props.externallyScheduled) loadSlot(0, initial);
    else playIndex(initial);
  }

  function onSlotReady(slot: number, generation: number): void {
    const record = slots[slot];
    if (record.generation !== generation || record.ready) return;
    record.ready = true;
    record.failed = false;
    showSlot(slot);
  }

  function onSlotEnded(slot: number, generation: number): void {
    const record = slots[slot];
    if (record.generation !== generation || !record.program || !isActive(slot)) return;
    completeItem(record.program, record.playlistIndex);
  }

  function onSlotError(slot: number, generation: number, message: string): void {
    const record = slots[slot];
    if (record.generation !== generation) return;
    record.failed = true;
    const { program, playlistIndex } = record;
    emit.error(message, program);
    if (!program) return;
    if (playlistIndex === currentIndex.value) {
      if (program.type === ProgramType.LIVE) return;
      const timer = setTimeout(() => {
        failureTimers.delete(timer);
        completeItem(program, playlistIndex);
      }, FAILED_ITEM_DELAY_MS);
      failureTimers.add(timer);
    } else if (playlistIndex === requestedIndex) {
      armSkip(slot);
    }
  }

  function onCachedUrlsChanged(): void {
    for (const record of slots) {
      if (!record.program) continue;
      const source = sourceOf(record.program);
      if (source === record.source) continue;
      record.source = source;
      record.ready = false;
      record.failed = false;
      record.generation += 1;
    }
  }

  watch(() => props.programs, reset);
  watch(() => props.cachedUrls, onCachedUrlsChanged);
  reset();
  onBeforeUnmount(clearAllTimers);

  return {
    slots,
    activeSlot,
    currentIndex,
    currentProgram,
    isActive,
    playIndex,
    onSlotReady,
    onSlotEnded,
    onSlotError,
  };
}
