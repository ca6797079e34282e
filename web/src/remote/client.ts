// The remote-control channel to the service: one WebSocket speaking Engine.IO 3
// frames, reconnected with a growing delay until its owner closes it.
import {
  CONNECT_TIMEOUT_MS,
  HEARTBEAT_MS,
  MAX_EVENT_NAME_CHARS,
  MAX_PAYLOAD_CHARS,
  connectionAddress,
  eventFrame,
  parseCommand,
  parseFrame,
  reconnectDelay,
  type RemoteCommand,
} from './protocol';

export type { RemoteCommand } from './protocol';

export interface RemoteControlHandlers {
  onCommand(command: RemoteCommand): void;
  onConnectionChange(connected: boolean): void;
}

/** The part of the browser's WebSocket the client uses. */
export interface SocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  send(data: string): void;
  close(): void;
}

export type SocketFactory = (url: string) => SocketLike;

const OPEN = 1;

const browserSocket: SocketFactory = (url) => new WebSocket(url) as unknown as SocketLike;

type Timer = ReturnType<typeof setTimeout>;

export class RemoteControlClient {
  private socket: SocketLike | undefined;
  private heartbeat: ReturnType<typeof setInterval> | undefined;
  private reconnectTimer: Timer | undefined;
  private connectTimer: Timer | undefined;
  private reconnectAttempt = 0;
  private manuallyClosed = false;
  private protocolConnected = false;

  constructor(
    readonly host: string,
    readonly token: string,
    private readonly handlers: RemoteControlHandlers,
    private readonly createSocket: SocketFactory = browserSocket,
  ) {}

  get connected(): boolean {
    return this.protocolConnected;
  }

  connect(): void {
    this.disconnect();
    this.manuallyClosed = false;
    this.openSocket();
    this.heartbeat = setInterval(() => {
      this.emit('THROB', JSON.stringify({ authToken: this.token }));
    }, HEARTBEAT_MS);
  }

  /** Sends an event when the channel is up and the event fits; otherwise drops it. Nothing is queued. */
  emit(event: string, payload: string): void {
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN || !this.protocolConnected) return;
    if (event.length > MAX_EVENT_NAME_CHARS || payload.length > MAX_PAYLOAD_CHARS) return;
    this.send(socket, eventFrame(event, payload));
  }

  disconnect(): void {
    this.manuallyClosed = true;
    this.protocolConnected = false;
    if (this.heartbeat !== undefined) clearInterval(this.heartbeat);
    this.heartbeat = undefined;
    this.clearReconnectTimer();
    this.clearConnectTimer();
    const socket = this.socket;
    this.socket = undefined;
    if (socket) this.closeQuietly(socket);
    this.handlers.onConnectionChange(false);
  }

  private openSocket(): void {
    let socket: SocketLike;
    try {
      socket = this.createSocket(connectionAddress(this.host, this.token));
    } catch {
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onmessage = (event) => this.onFrame(socket, event.data);
    socket.onerror = () => this.closeQuietly(socket);
    socket.onclose = () => this.onClosed(socket);

    this.clearConnectTimer();
    this.connectTimer = setTimeout(() => {
      this.connectTimer = undefined;
      if (this.protocolConnected || socket !== this.socket) return;
      this.closeQuietly(socket);
      // Do not wait for the close event of a socket that never opened.
      this.onClosed(socket);
    }, CONNECT_TIMEOUT_MS);
  }

  private onFrame(socket: SocketLike, data: unknown): void {
    if (socket !== this.socket || typeof data !== 'string') return;
    const frame = parseFrame(data);
    switch (frame.kind) {
      case 'open':
        this.send(socket, '40');
        break;
      case 'connected':
        this.protocolConnected = true;
        this.reconnectAttempt = 0;
        this.clearConnectTimer();
        this.handlers.onConnectionChange(true);
        break;
      case 'ping':
        this.send(socket, '3');
        break;
      case 'event':
        if (frame.name === 'SEND') {
          const command = parseCommand(frame.payload);
          if (command) this.handlers.onCommand(command);
        }
        break;
      default:
        break;
    }
  }

  private onClosed(socket: SocketLike): void {
    if (socket !== this.socket) return;
    this.socket = undefined;
    this.protocolConnected = false;
    this.clearConnectTimer();
    this.handlers.onConnectionChange(false);
    this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    if (this.manuallyClosed || this.reconnectTimer !== undefined) return;
    const delay = reconnectDelay(this.reconnectAttempt);
    this.reconnectAttempt += 1;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = undefined;
      this.openSocket();
    }, delay);
  }

  private send(socket: SocketLike, frame: string): void {
    try {
      socket.send(frame);
    } catch {
      // A socket that is closing refuses; its close event follows.
    }
  }

  private closeQuietly(socket: SocketLike): void {
    try {
      socket.close();
    } catch {
      // Already closed.
    }
  }

  private clearReconnectTimer(): void {
    if (this.reconnectTimer !== undefined) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = undefined;
  }

  private clearConnectTimer(): void {
    if (this.connectTimer !== undefined) clearTimeout(this.connectTimer);
    this.connectTimer = undefined;
  }
}

export function createRemoteControlClient(
  host: string,
  token: string,
  handlers: RemoteControlHandlers,
  createSocket?: SocketFactory,
): RemoteControlClient {
  return new RemoteControlClient(host, token, handlers, createSocket);
}
