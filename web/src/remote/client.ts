// The remote-control channel to the service. The connection itself is not
// written yet: a client made here stays disconnected and drops what it is
// asked to send.

export interface RemoteCommand {
  type: string;
  param: string;
}

export interface RemoteControlHandlers {
  onCommand(command: RemoteCommand): void;
  onConnectionChange(connected: boolean): void;
}

export interface RemoteControlClient {
  connect(): void;
  disconnect(): void;
  emit(event: string, payload: string): void;
}

export function createRemoteControlClient(
  _host: string,
  _token: string,
  handlers: RemoteControlHandlers,
): RemoteControlClient {
  return {
    connect() {},
    disconnect() {
      handlers.onConnectionChange(false);
    },
    emit() {},
  };
}
