// What the service's remote commands do, and the reports sent back over the
// channel. Only the dispatch point exists so far.
import type { ProgramItem } from '../model/playlist';
import type { RemoteCommand } from '../remote/client';
import { texts } from '../texts';
import type { AppContext } from './appState';

export function useRemoteCommands(_ctx: AppContext) {
  function handleRemoteCommand(command: RemoteCommand): void {
    console.info(texts.unhandledRemoteCommand, command);
  }

  function reportPlayback(_item: ProgramItem, _index: number): void {}

  return { handleRemoteCommand, reportPlayback };
}
