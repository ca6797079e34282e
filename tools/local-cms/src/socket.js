// The remote-control channel: a Socket.IO 2 endpoint (Engine.IO protocol 3) on the
// public listener. Players connect with their device token in the query parameter
// `loginToken`; the service sends them `SEND` commands and records what they report.
import { createRequire } from 'node:module';
import { tokenId } from './crypto.js';

const require = createRequire(import.meta.url);
const SocketIO = require('socket.io');
const SocketIOClient = require('socket.io/lib/client.js');

// The player announces the default namespace with its own "40" after the server's
// handshake has already connected it. Without this guard the server would open a
// second socket for the same connection, and every command would arrive twice.
if (!SocketIOClient.prototype.connect.guardsRepeatedConnect) {
  const connect = SocketIOClient.prototype.connect;
  SocketIOClient.prototype.connect = function connectOnce(name, query) {
    if (this.nsps[name]) return undefined;
    return connect.call(this, name, query);
  };
  SocketIOClient.prototype.connect.guardsRepeatedConnect = true;
}

const RECORDED_EVENTS = ['THROB', 'ADLOG', 'WINDOWS_LOGS'];
const TOKEN_FIELDS = { THROB: 'authToken', ADLOG: 'authToken', WINDOWS_LOGS: 'Token' };
const MAX_RAW = 4096;

export class RemoteChannel {
  constructor({ httpServer, store, events, pingIntervalMs, pingTimeoutMs }) {
    this.store = store;
    this.events = events;
    this.byDevice = new Map(); // deviceId → Set of sockets
    this.io = SocketIO(httpServer, {
      serveClient: false,
      pingInterval: pingIntervalMs,
      pingTimeout: pingTimeoutMs,
      cookie: false,
      allowRequest: (req, callback) => this.#admit(req, callback),
    });
    this.io.on('connection', (socket) => this.#onConnection(socket));
    // Engine.IO 3 leaves pings to the client, and the player never sends one. Pinging
    // it keeps the connection alive (its "3" counts as traffic) and finds dead peers.
    this.pinger = setInterval(() => {
      for (const sockets of this.byDevice.values()) {
        for (const socket of sockets) socket.conn.sendPacket('ping');
      }
    }, pingIntervalMs);
    this.pinger.unref();
  }

  #admit(req, callback) {
    const token = new URL(req.url, 'http://localhost').searchParams.get('loginToken') ?? '';
    const device = this.store.deviceByToken(token);
    if (!device) {
      this.events.append({ type: 'socket.refused', tokenId: token ? tokenId(token) : null });
      callback('unknown loginToken', false);
      return;
    }
    req.cmsDeviceId = device.deviceId;
    req.cmsTokenId = tokenId(token);
    callback(null, true);
  }

  #onConnection(socket) {
    const deviceId = socket.request.cmsDeviceId;
    const device = this.store.devices.get(deviceId);
    if (!device?.screenId) {
      // Unbound between the handshake and now: its token no longer counts.
      socket.disconnect(true);
      return;
    }
    const base = { deviceId, deviceCode: device.deviceCode, socketId: socket.id };
    if (!this.byDevice.has(deviceId)) this.byDevice.set(deviceId, new Set());
    this.byDevice.get(deviceId).add(socket);
    this.events.append({
      type: 'socket.connect', ...base, tokenId: socket.request.cmsTokenId, transport: socket.conn.transport.name,
    });

    for (const name of RECORDED_EVENTS) {
      socket.on(name, (payload) => {
        this.store.touch(device);
        this.events.append({ type: `socket.${name}`, ...base, ...this.#describe(name, payload, deviceId) });
      });
    }
    socket.on('disconnect', (reason) => {
      this.byDevice.get(deviceId)?.delete(socket);
      if (this.byDevice.get(deviceId)?.size === 0) this.byDevice.delete(deviceId);
      this.events.append({ type: 'socket.disconnect', ...base, reason });
    });
  }

  /** The payload of a reported event as the log keeps it: parsed, with its token replaced by a tokenId. */
  #describe(name, payload, deviceId) {
    let value = payload;
    if (typeof payload === 'string') {
      try {
        value = JSON.parse(payload);
      } catch {
        return { payload: null, raw: payload.slice(0, MAX_RAW) };
      }
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
      return { payload: value ?? null };
    }
    const copy = { ...value };
    const field = TOKEN_FIELDS[name];
    const extra = {};
    if (typeof copy[field] === 'string') {
      extra.tokenId = tokenId(copy[field]);
      extra.tokenMatches = this.store.deviceByToken(copy[field])?.deviceId === deviceId;
      copy[field] = extra.tokenId;
    }
    return { payload: copy, ...extra };
  }

  /**
   * Sends one remote command to every connection of a device. The payload travels as
   * the JSON text of { type, param } (or as the object itself when `asObject`).
   * Returns the number of connections it went to.
   */
  send(deviceId, command, { asObject = false } = {}) {
    const sockets = [...(this.byDevice.get(deviceId) ?? [])];
    const payload = asObject ? command : JSON.stringify(command);
    for (const socket of sockets) socket.emit('SEND', payload);
    return sockets.length;
  }

  connections(deviceId) {
    return this.byDevice.get(deviceId)?.size ?? 0;
  }

  /** Closes every connection of a device (its tokens were revoked). */
  disconnectDevice(deviceId) {
    for (const socket of [...(this.byDevice.get(deviceId) ?? [])]) socket.disconnect(true);
  }

  disconnectAll() {
    for (const deviceId of [...this.byDevice.keys()]) this.disconnectDevice(deviceId);
  }

  close() {
    clearInterval(this.pinger);
    this.disconnectAll();
    this.io.engine.close();
  }
}
