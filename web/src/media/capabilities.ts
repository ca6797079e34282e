// What the web view itself can play, measured in the page.
import type { PlaybackCapabilities } from '../model/compatibility';
import { loadHls } from './hls';

const MP4_H264_AAC = 'video/mp4; codecs="avc1.42E01E, mp4a.40.2"';

export async function detectCapabilities(): Promise<PlaybackCapabilities> {
  let hlsMse = false;
  try {
    hlsMse = (await loadHls()).Hls.isSupported();
  } catch {
    hlsMse = false;
  }
  return {
    mp4H264Aac: document.createElement('video').canPlayType(MP4_H264_AAC) !== '',
    hlsMse,
    webSocket: typeof WebSocket === 'function',
    screenWidth: window.screen.width,
    screenHeight: window.screen.height,
    devicePixelRatio: window.devicePixelRatio || 1,
  };
}
