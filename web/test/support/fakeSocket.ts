// A WebSocket stand-in: records what the client sends and lets a test deliver
// frames and closings.
import type { SocketLike } from '../../src/remote/client';

export class FakeSocket implements SocketLike {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSED = 3;
  static created: FakeSocket[] = [];

  static reset(): void {
    FakeSocket.created = [];
  }

  static latest(): FakeSocket {
    const socket = FakeSocket.created.at(-1);
    if (!socket) throw new Error('no socket was opened');
    return socket;
  }

  readyState = FakeSocket.CONNECTING;
  readonly sent: string[] = [];
  closeCalls = 0;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;

  constructor(readonly url: string) {
    FakeSocket.created.push(this);
  }

  send(data: string): void {
    if (this.readyState !== FakeSocket.OPEN) throw new Error('socket is not open');
    this.sent.push(data);
  }

  close(): void {
    this.closeCalls += 1;
    this.readyState = FakeSocket.CLOSED;
  }

  /** The server side: the WebSocket opens and the Socket.IO handshake completes. */
  handshake(): void {
    this.open();
    this.receive('0{"sid":"abc","upgrades":[],"pingInterval":25000,"pingTimeout":60000}');
    this.receive('40');
  }

  open(): void {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.({});
  }

  receive(data: unknown): void {
    this.onmessage?.({ data });
  }

  /** The peer or the network ends the connection. */
  drop(): void {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({});
  }

  /** Events the client sent, as [name, payload text]. */
  events(): [string, string][] {
    return this.sent.filter((frame) => frame.startsWith('42')).map((frame) => JSON.parse(frame.slice(2)) as [string, string]);
  }
}

export const fakeSocketFactory = (url: string): FakeSocket => new FakeSocket(url);
