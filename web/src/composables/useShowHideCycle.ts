// One overlay list shown an entry at a time: each entry is visible for its
// show time (at least 500 ms), then hidden for its hide time, then the next.
import { ref } from 'vue';
import type { ProgramItem } from '../model/playlist';
import { hideDurationMs, showDurationMs } from '../model/overlay';
import { timerDelay } from '../model/timing';

export function useShowHideCycle(list: () => readonly ProgramItem[]) {
  const index = ref(0);
  const visible = ref(false);
  /** Counts showings, so that each showing gets a fresh element. */
  const showing = ref(0);
  let timer: ReturnType<typeof setTimeout> | undefined;

  function stop(): void {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  }

  function step(): void {
    const entries = list();
    if (entries.length === 0) {
      visible.value = false;
      return;
    }
    if (index.value >= entries.length) index.value = 0;
    const entry = entries[index.value];
    visible.value = true;
    showing.value += 1;
    timer = setTimeout(() => {
      visible.value = false;
      timer = setTimeout(() => {
        index.value = (index.value + 1) % entries.length;
        step();
      }, timerDelay(hideDurationMs(entry)));
    }, timerDelay(showDurationMs(entry)));
  }

  function restart(): void {
    stop();
    index.value = 0;
    visible.value = false;
    step();
  }

  const current = () => (visible.value ? list()[index.value] : undefined);

  return { index, visible, showing, current, restart, stop };
}
