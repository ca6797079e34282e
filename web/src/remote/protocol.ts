// The small part of Socket.IO 2 (Engine.IO protocol 3, WebSocket transport,
// default namespace, no acknowledgements) that the remote-control channel
// speaks, as pure functions.

export interface RemoteCommand {
  type: string;
  param: string;
}

export const MAX_FRAME_CHARS = 524288;
export const MAX_EVENT_NAME_CHARS = 64;
export const MAX_PAYLOAD_CHARS = 262144;
export const CONNECT_TIMEOUT_MS = 10000;
export const HEARTBEAT_MS = 50000;
export const MAX_RECONNECT_DELAY_MS = 30000;

/**
 * The WebSocket address for a `socketIoHost` and a token: ws or wss, the
 * host's path with "/socket.io/" appended, and exactly three query parameters.
 * Throws when the host is not an absolute http or https address.
 */
export function connectionAddress(host: string, token: string): string {
  const url = new URL(host);
  if (url.protocol === 'https:') url.protocol = 'wss:';
  else if (url.protocol === 'http:') url.protocol = 'ws:';
  else throw new Error(`not a web address: ${host}`);
  url.pathname = `${url.pathname.replace(/\/+$/, '')}/socket.io/`;
  url.search = new URLSearchParams([
    ['EIO', '3'],
    ['transport', 'websocket'],
    ['loginToken', token],
  ]).toString();
  // A WebSocket address may not carry a fragment.
  url.hash = '';
  return url.toString();
}

/** Delay before reconnection attempt number `attempt` (0 for the first after a success). */
export function reconnectDelay(attempt: number): number {
  return Math.min(MAX_RECONNECT_DELAY_MS, 1000 * 2 ** Math.min(attempt, 5));
}

export type Frame =
  | { kind: 'open' }
  | { kind: 'connected' }
  | { kind: 'ping' }
  | { kind: 'event'; name: string; payload: unknown }
  | { kind: 'ignored' };

/** What a received text frame means. */
export function parseFrame(frame: string): Frame {
  if (frame.length > MAX_FRAME_CHARS) return { kind: 'ignored' };
  if (frame.startsWith('0')) return { kind: 'open' };
  if (frame === '40') return { kind: 'connected' };
  if (frame === '2') return { kind: 'ping' };
  if (frame.startsWith('42')) {
    let body: unknown;
    try {
      body = JSON.parse(frame.slice(2));
    } catch {
      return { kind: 'ignored' };
    }
    if (!Array.isArray(body) || typeof body[0] !== 'string') return { kind: 'ignored' };
    return { kind: 'event', name: body[0], payload: body[1] };
  }
  return { kind: 'ignored' };
}

/** An event frame: "42" and the JSON array of the name and the payload text. */
export function eventFrame(name: string, payload: string): string {
  return `42${JSON.stringify([name, payload])}`;
}

function asText(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

/** The command a `SEND` payload carries (a JSON text or an object), or undefined when it carries none. */
export function parseCommand(payload: unknown): RemoteCommand | undefined {
  let value = payload;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return undefined;
    }
  }
  if (typeof value !== 'object' || value === null) return undefined;
  const fields = value as { type?: unknown; param?: unknown };
  return { type: asText(fields.type), param: asText(fields.param) };
}
