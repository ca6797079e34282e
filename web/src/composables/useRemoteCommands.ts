// What the service's remote commands do, and the reports sent back over the
// channel. Only the dispatch point exists so far.
import type { ProgramItem } from '../model/playlist';
import type { RemoteCommand } from '../remote/client';
import { texts } from '../texts';
import type { AppContext } from './appState';
import type { PlayerFlow } from './usePlayerFlow';

/**
 * `flow` gives App's operations (reload, orientation, unbinding, playlists);
 * it is a getter because the flow itself hands commands to this module.
 */
export function useRemoteCommands(_ctx: AppContext, _flow: () => PlayerFlow) {
  function handleRemoteCommand(command: RemoteCommand): void {
    console.info(texts.unhandledRemoteCommand, command);
  }

  function reportPlayback(_item: ProgramItem, _index: number): void {}

  return { handleRemoteCommand, reportPlayback };
}
