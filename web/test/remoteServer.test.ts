// @vitest-environment node
// The remote-control client against a real Socket.IO 2 server (Engine.IO 3),
// over real WebSockets on the loopback interface.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { createRequire } from 'node:module';
import WebSocket from 'ws';
import { RemoteControlClient, type RemoteCommand, type SocketLike } from '../src/remote/client';

const require = createRequire(import.meta.url);

interface ServerSocket {
  id: string;
  conn: { sendPacket(type: string): void; on(event: 'packet', handler: (packet: { type: string }) => void): void };
  on(event: string, handler: (payload: unknown) => void): void;
  emit(event: string, payload: unknown): void;
}
interface IoServer {
  on(event: 'connection', handler: (socket: ServerSocket) => void): void;
  close(callback?: () => void): void;
}
const SocketIO = require('socket.io') as (server: Server, options: Record<string, unknown>) => IoServer;

const TOKEN = 'tok-remote';

/** One run of the service: an HTTP server with Socket.IO 2 on it, recording what arrives. */
class TestService {
  readonly sockets: ServerSocket[] = [];
  readonly received: { event: string; payload: unknown }[] = [];
  readonly pongs: string[] = [];
  readonly refused: string[] = [];
  private waiters: (() => void)[] = [];

  private constructor(
    readonly http: Server,
    readonly io: IoServer,
  ) {
    io.on('connection', (socket) => {
      this.sockets.push(socket);
      socket.conn.on('packet', (packet) => {
        if (packet.type === 'pong') this.pongs.push(socket.id);
        this.changed();
      });
      for (const event of ['THROB', 'ADLOG', 'WINDOWS_LOGS']) {
        socket.on(event, (payload) => {
          this.received.push({ event, payload });
          this.changed();
        });
      }
      this.changed();
    });
  }

  static async start(port = 0): Promise<TestService> {
    const http = createServer();
    // The service's own ping schedule stays out of the way; the test pings by hand.
    const io = SocketIO(http, {
      pingInterval: 600000,
      pingTimeout: 600000,
      cookie: false,
      serveClient: false,
      allowRequest: (request: { url?: string }, callback: (error: string | null, ok: boolean) => void) => {
        const token = new URL(request.url ?? '/', 'http://x').searchParams.get('loginToken') ?? '';
        if (token === TOKEN) return callback(null, true);
        return callback('unknown loginToken', false);
      },
    });
    const service = new TestService(http, io);
    http.on('upgrade', (request) => {
      const token = new URL(request.url ?? '/', 'http://x').searchParams.get('loginToken') ?? '';
      if (token !== TOKEN) service.refused.push(token);
      service.changed();
    });
    await new Promise<void>((resolve) => http.listen(port, '127.0.0.1', resolve));
    return service;
  }

  get port(): number {
    return (this.http.address() as AddressInfo).port;
  }

  /** Resolves once `test` holds, re-checked after everything the service sees. */
  until(test: () => boolean): Promise<void> {
    if (test()) return Promise.resolve();
    return new Promise((resolve) => {
      const check = () => {
        if (!test()) return;
        this.waiters = this.waiters.filter((w) => w !== check);
        resolve();
      };
      this.waiters.push(check);
    });
  }

  changed(): void {
    for (const waiter of [...this.waiters]) waiter();
  }

  stop(): Promise<void> {
    return new Promise((resolve) => this.io.close(() => resolve()));
  }
}

/** The client's side, with a way to wait for what it reports. */
class Observer {
  readonly commands: RemoteCommand[] = [];
  readonly states: boolean[] = [];
  private waiters: (() => void)[] = [];

  readonly handlers = {
    onCommand: (command: RemoteCommand) => {
      this.commands.push(command);
      this.changed();
    },
    onConnectionChange: (connected: boolean) => {
      this.states.push(connected);
      this.changed();
    },
  };

  until(test: () => boolean): Promise<void> {
    if (test()) return Promise.resolve();
    return new Promise((resolve) => {
      const check = () => {
        if (!test()) return;
        this.waiters = this.waiters.filter((w) => w !== check);
        resolve();
      };
      this.waiters.push(check);
    });
  }

  private changed(): void {
    for (const waiter of [...this.waiters]) waiter();
  }
}

const nodeSocket = (url: string) => new WebSocket(url) as unknown as SocketLike;

let service: TestService | undefined;
let client: RemoteControlClient | undefined;

afterEach(async () => {
  client?.disconnect();
  client = undefined;
  await service?.stop();
  service = undefined;
  vi.useRealTimers();
});

describe('remote-control client against a Socket.IO 2 server', () => {
  it('connects, answers pings, receives SEND, delivers THROB and ADLOG, and comes back after a restart', async () => {
    // Only the heartbeat's interval is simulated; sockets and time-outs are real.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    service = await TestService.start();
    const port = service.port;
    const observer = new Observer();
    client = new RemoteControlClient(`http://127.0.0.1:${port}/`, TOKEN, observer.handlers, nodeSocket);
    client.connect();

    await observer.until(() => observer.states.includes(true));
    await service.until(() => service!.sockets.length > 0);

    // The service pings; the client answers.
    service.sockets[0].conn.sendPacket('ping');
    await service.until(() => service!.pongs.length === 1);

    // A command as the JSON text of {type, param}, and one as an object.
    const socket = service.sockets[0];
    socket.emit('SEND', JSON.stringify({ type: '8', param: '门店今晚 9 点闭店' }));
    socket.emit('SEND', { type: 12, param: 2 });
    await observer.until(() => observer.commands.length === 2);
    expect(observer.commands).toEqual([
      { type: '8', param: '门店今晚 9 点闭店' },
      { type: '12', param: '2' },
    ]);

    vi.advanceTimersByTime(50000);
    client.emit('ADLOG', JSON.stringify({ authToken: TOKEN, resourceId: 12 }));
    await service.until(() => service!.received.length === 2);
    expect(service.received).toEqual([
      { event: 'THROB', payload: JSON.stringify({ authToken: TOKEN }) },
      { event: 'ADLOG', payload: JSON.stringify({ authToken: TOKEN, resourceId: 12 }) },
    ]);

    // The service goes away and comes back on the same port.
    await service.stop();
    await observer.until(() => observer.states.at(-1) === false);
    service = await TestService.start(port);
    await observer.until(() => observer.states.at(-1) === true);
    await service.until(() => service!.sockets.length > 0);
    client.emit('ADLOG', JSON.stringify({ authToken: TOKEN, websiteId: 5 }));
    await service.until(() => service!.received.length === 1);
    expect(service.received[0]).toEqual({ event: 'ADLOG', payload: JSON.stringify({ authToken: TOKEN, websiteId: 5 }) });
  });

  it('keeps retrying while the service refuses the token, and never reports a connection', async () => {
    service = await TestService.start();
    const observer = new Observer();
    client = new RemoteControlClient(`http://127.0.0.1:${service.port}`, 'revoked', observer.handlers, nodeSocket);
    client.connect();
    // The first attempt and the retry 1 s later are both refused.
    await service.until(() => service!.refused.length >= 2);
    expect(observer.states.every((state) => state === false)).toBe(true);
  });
});
