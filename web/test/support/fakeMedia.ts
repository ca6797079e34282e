// Media elements for jsdom, which loads and plays nothing: tests decide when
// an element is ready, ends or fails, and whether playback is allowed.
import { vi } from 'vitest';

export type PlayPolicy = (element: HTMLMediaElement) => Promise<void>;

export const allowAll: PlayPolicy = () => Promise.resolve();

/** Refuses playback with sound, as a strict autoplay policy does. */
export const mutedOnly: PlayPolicy = (element) =>
  element.muted ? Promise.resolve() : Promise.reject(new DOMException('play() needs a user gesture', 'NotAllowedError'));

export const refuseAll: PlayPolicy = () => Promise.reject(new DOMException('autoplay disabled', 'NotAllowedError'));

export function installFakeMedia(initial: PlayPolicy = allowAll) {
  let policy = initial;
  const plays: HTMLMediaElement[] = [];
  const pauses: HTMLMediaElement[] = [];
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
    pauses.push(this);
  });
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    plays.push(this);
    return policy(this);
  });
  // MP4 with H.264 and AAC plays; HLS needs hls.js, as in the player's web view.
  vi.spyOn(HTMLMediaElement.prototype, 'canPlayType').mockImplementation((type: string) =>
    type.startsWith('video/mp4') ? 'probably' : '',
  );
  return {
    plays,
    pauses,
    setPolicy(next: PlayPolicy) {
      policy = next;
    },
  };
}

export function fire(element: Element | null | undefined, type: string): void {
  if (!element) throw new Error(`no element to receive "${type}"`);
  element.dispatchEvent(new Event(type));
}

/** Lets promise chains and Vue's render queue run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}
