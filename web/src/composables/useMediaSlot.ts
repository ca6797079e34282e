// Loading, playback and failure reporting of one media slot's element.
import { onBeforeUnmount, onMounted, watch, type Ref } from 'vue';
import type { ErrorData } from 'hls.js';
import { errorText } from '../bridge/shell';
import { loadHls, type HlsPlayer } from '../media/hls';
import { hlsRecovery, slotKind } from '../model/media';
import { isHlsSource, type ProgramItem } from '../model/playlist';
import { fill, texts } from '../texts';

export interface MediaSlotProps {
  program?: ProgramItem;
  source: string;
  active: boolean;
  generation: number;
  epoch: number;
}

export interface MediaSlotEvents {
  ready(generation: number): void;
  ended(generation: number): void;
  error(generation: number, message: string): void;
}

const HLS_MIME = 'application/vnd.apple.mpegurl';

export function useMediaSlot(
  props: MediaSlotProps,
  emit: MediaSlotEvents,
  video: Ref<HTMLVideoElement | null>,
  element: Ref<HTMLElement | null>,
) {
  let loaded = -1; // generation of the current load
  let readyReported = false;
  let hls: HlsPlayer | undefined;
  let recoveries = 0;
  let gaveUp = false;
  let resumeAt: number | undefined;
  let lastProgram: ProgramItem | undefined;
  let lastSource = '';

  function teardown(): void {
    hls?.destroy();
    hls = undefined;
    recoveries = 0;
    gaveUp = false;
    readyReported = false;
  }

  function reportReady(): void {
    if (readyReported) return;
    readyReported = true;
    emit.ready(loaded);
  }

  function reportError(message: string): void {
    emit.error(loaded, message);
  }

  // The item stays, only its address changes (a download finished): a video
  // on screen carries on from where it was.
  function positionToKeep(program: ProgramItem | undefined, source: string): number | undefined {
    const element = video.value;
    if (!element || !program || program !== lastProgram || source === lastSource || !props.active) return undefined;
    return !element.ended && element.currentTime > 0 ? element.currentTime : undefined;
  }

  async function load(): Promise<void> {
    const { program, source, generation } = props;
    const keep = positionToKeep(program, source);
    lastProgram = program;
    lastSource = source;
    teardown();
    loaded = generation;
    resumeAt = keep;
    if (slotKind(program) !== 'video') return;

    const element = video.value;
    if (!element || !program || !source) return;
    element.pause();
    element.removeAttribute('src');
    element.load();

    if (!isHlsSource(program, source)) {
      element.src = source;
      element.load();
      return;
    }

    let Hls: Awaited<ReturnType<typeof loadHls>>['Hls'];
    let config: Awaited<ReturnType<typeof loadHls>>['config'];
    try {
      ({ Hls, config } = await loadHls());
    } catch (error) {
      if (loaded === generation) reportError(fill(texts.hlsFatal, { details: errorText(error) }));
      return;
    }
    if (loaded !== generation) return;

    if (Hls.isSupported()) {
      const player = new Hls(config);
      hls = player;
      player.on(Hls.Events.MANIFEST_PARSED, () => {
        if (hls === player) reportReady();
      });
      player.on(Hls.Events.ERROR, (_event, data: ErrorData) => {
        if (hls === player && data.fatal) recover(player, data);
      });
      player.loadSource(source);
      player.attachMedia(element);
    } else if (element.canPlayType(HLS_MIME) !== '') {
      element.src = source;
      element.load();
    } else {
      reportError(texts.hlsUnsupported);
    }
  }

  function recover(player: HlsPlayer, data: ErrorData): void {
    if (gaveUp) return;
    const decision = hlsRecovery(recoveries, String(data.type), String(data.details));
    if (decision.action === 'giveUp') {
      gaveUp = true;
      player.stopLoad();
      reportError(decision.message);
      return;
    }
    recoveries += 1;
    if (decision.action === 'startLoad') player.startLoad();
    else if (decision.action === 'recoverMedia') player.recoverMediaError();
    else reportError(decision.message);
  }

  async function startPlayback(): Promise<void> {
    const element = video.value;
    if (!element) return;
    const generation = loaded;
    const superseded = () => loaded !== generation || !props.active;
    element.muted = false;
    try {
      await element.play();
      return;
    } catch {
      if (superseded()) return;
    }
    // Refused with sound: try again without it.
    element.muted = true;
    try {
      await element.play();
    } catch (error) {
      if (!superseded()) reportError(fill(texts.autoplayBlocked, { error: errorText(error) }));
    }
  }

  function onActivation(): void {
    if (slotKind(props.program) !== 'video') return;
    const element = video.value;
    if (!element) return;
    if (props.active) void startPlayback();
    else element.pause();
  }

  const videoEvents = {
    onLoadedMetadata(): void {
      const element = video.value;
      if (resumeAt === undefined || !element) return;
      const at = resumeAt;
      resumeAt = undefined;
      element.currentTime = Number.isFinite(element.duration) ? Math.min(at, element.duration) : at;
    },
    onReady(): void {
      if (props.source) reportReady();
    },
    onError(): void {
      if (props.source && video.value?.hasAttribute('src')) reportError(texts.videoUnreadable);
    },
    onEnded(): void {
      emit.ended(loaded);
    },
  };

  // Pictures and pages get a new element for each item; a replaced one may
  // still deliver an event, which no longer counts.
  const current = (event: Event) => event.currentTarget === element.value;
  const elementEvents = {
    onLoad(event: Event): void {
      if (current(event)) reportReady();
    },
    onImageError(event: Event): void {
      if (current(event)) reportError(texts.imageFailed);
    },
  };

  onMounted(() => {
    void load();
    watch(() => [props.program, props.source, props.generation], () => void load(), { flush: 'post' });
    watch(() => [props.active, props.epoch], onActivation, { flush: 'post' });
    if (props.active) onActivation();
  });
  onBeforeUnmount(teardown);

  return { videoEvents, elementEvents };
}
