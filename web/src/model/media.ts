// Rules of one media slot: what it renders, how it fits, how HLS recovers.
import { ProgramType, type ProgramItem } from './playlist';
import { fill, texts } from '../texts';

export type SlotKind = 'video' | 'picture' | 'page' | 'empty';

export function slotKind(program: ProgramItem | undefined): SlotKind {
  switch (program?.type) {
    case ProgramType.IMAGE:
      return 'picture';
    case ProgramType.WEBSITE:
      return 'page';
    case ProgramType.VIDEO:
    case ProgramType.LIVE:
      return 'video';
    default:
      return 'empty';
  }
}

export type ObjectFit = 'fill' | 'contain';

export function slotFit(program: ProgramItem | undefined, imageFullScreen: boolean, videoFullScreen: boolean): ObjectFit {
  if (!program) return 'contain';
  if (program.type === ProgramType.IMAGE) return imageFullScreen || program.imageFullScreen ? 'fill' : 'contain';
  return videoFullScreen ? 'fill' : 'contain';
}

/** Recoveries allowed for one source before the stream is given up. */
export const HLS_MAX_RECOVERIES = 3;

export type HlsRecovery =
  | { action: 'startLoad' }
  | { action: 'recoverMedia' }
  | { action: 'report'; message: string }
  | { action: 'giveUp'; message: string };

/** What to do about a fatal hls.js error, given the recoveries already made for this source. */
export function hlsRecovery(recoveries: number, errorType: string, details: string): HlsRecovery {
  if (recoveries >= HLS_MAX_RECOVERIES) return { action: 'giveUp', message: fill(texts.hlsFailed, { details }) };
  if (errorType === 'networkError') return { action: 'startLoad' };
  if (errorType === 'mediaError') return { action: 'recoverMedia' };
  return { action: 'report', message: fill(texts.hlsFatal, { details }) };
}
