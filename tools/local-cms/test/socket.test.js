import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import { boundDevice, startTestService, waitForEvent } from './helpers.js';

const require = createRequire(import.meta.url);
const ioClient = require('socket.io-client');
const WebSocket = require('ws');

function connectClient(host, token) {
  return ioClient(host, {
    query: { loginToken: token },
    transports: ['websocket'],
    reconnection: false,
    forceNew: true,
  });
}

function once(emitter, ...names) {
  return new Promise((resolve) => {
    for (const name of names) emitter.once(name, (...args) => resolve([name, ...args]));
  });
}

/** A WebSocket client speaking the frames the player sends: "40" after open, "3" to a ping. */
class PlayerLikeClient {
  constructor(host, token) {
    const url = `${host.replace(/^http/, 'ws')}/socket.io/?EIO=3&transport=websocket&loginToken=${encodeURIComponent(token)}`;
    this.frames = [];
    this.waiters = [];
    this.ws = new WebSocket(url);
    this.ws.on('message', (data) => {
      const frame = data.toString();
      this.frames.push(frame);
      if (frame.startsWith('0')) this.ws.send('40');
      if (frame === '2') this.ws.send('3');
      for (const w of [...this.waiters]) if (w.test(frame)) w.resolve(frame);
    });
    this.closed = new Promise((resolve) => this.ws.on('close', resolve));
    this.failed = new Promise((resolve) => this.ws.on('unexpected-response', (_, res) => resolve(res.statusCode)));
  }

  next(test) {
    const seen = this.frames.find(test);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve) => {
      const waiter = {
        test,
        resolve: (frame) => {
          this.waiters.splice(this.waiters.indexOf(waiter), 1);
          resolve(frame);
        },
      };
      this.waiters.push(waiter);
    });
  }

  emit(name, payload) {
    this.ws.send(`42${JSON.stringify([name, payload])}`);
  }
}

describe('remote-control channel', () => {
  let t;
  before(async () => {
    t = await startTestService({ limits: { pingIntervalMs: 100, pingTimeoutMs: 60000 } });
  });
  after(() => t.cleanup());

  test('a socket.io 2 client connects with its token and receives commands sent from the admin API', async () => {
    const device = await boundDevice(t);
    const client = connectClient(t.addresses.socketIoHost, device.token);
    try {
      assert.equal((await once(client, 'connect', 'connect_error'))[0], 'connect');
      const received = once(client, 'SEND');
      const sent = await t.admin('POST', `/devices/${device.code}/commands`, { type: '8', param: '你好' });
      assert.deepEqual(sent.json, { delivered: 1 });
      const [, payload] = await received;
      assert.deepEqual(JSON.parse(payload), { type: '8', param: '你好' });

      const asObject = once(client, 'SEND');
      await t.admin('POST', `/devices/${device.code}/commands`, { type: 12, param: '2', asObject: true });
      assert.deepEqual((await asObject)[1], { type: 12, param: '2' });

      const event = await waitForEvent(t, 'command.send', 0, (e) => e.deviceId === device.deviceId);
      assert.deepEqual([event.command, event.delivered], [{ type: '8', param: '你好' }, 1]);
    } finally {
      client.close();
    }
  });

  test('unknown and revoked tokens are refused at the handshake', async () => {
    const device = await boundDevice(t);
    await t.admin('POST', `/devices/${device.code}/unbind`, { notify: false });
    for (const token of ['', 'made-up-token', device.token]) {
      const client = connectClient(t.addresses.socketIoHost, token);
      try {
        assert.equal((await once(client, 'connect', 'connect_error'))[0], 'connect_error', token);
      } finally {
        client.close();
      }
    }
    await waitForEvent(t, 'socket.refused');
    const res = await t.admin('POST', `/devices/${device.code}/commands`, { type: '1' });
    assert.equal(res.status, 409, 'a command to a device without a connection is an error');
  });

  test('the player\'s own frames: one connection, pings answered, reports recorded without the token', async () => {
    const device = await boundDevice(t);
    const mark = (await t.admin('GET', '/events')).json.last;
    const player = new PlayerLikeClient(t.addresses.socketIoHost, device.token);
    try {
      await player.next((f) => f === '40');
      await player.next((f) => f === '2'); // the service pings; the client answered "3"
      await waitForEvent(t, 'socket.connect', mark, (e) => e.deviceId === device.deviceId);

      player.emit('THROB', JSON.stringify({ authToken: device.token }));
      player.emit('ADLOG', JSON.stringify({ authToken: device.token, resourceId: 101 }));
      player.emit('ADLOG', JSON.stringify({ authToken: device.token, liveId: 'http://x/live.m3u8' }));
      player.emit('WINDOWS_LOGS', JSON.stringify({ Token: device.token, DeviceId: device.deviceId, Programs_Main: 4 }));
      player.emit('ADLOG', 'not json');

      const isReport = (e) => e.deviceId === device.deviceId;
      const throb = await waitForEvent(t, 'socket.THROB', mark, isReport);
      assert.equal(throb.tokenMatches, true);
      assert.equal(throb.payload.authToken, throb.tokenId);
      const logs = await waitForEvent(t, 'socket.WINDOWS_LOGS', mark, isReport);
      assert.deepEqual(logs.payload, { Token: logs.tokenId, DeviceId: device.deviceId, Programs_Main: 4 });
      let adlogs = [];
      for (let since = mark; adlogs.length < 3;) {
        const { json } = await t.admin('GET', `/events?type=socket.ADLOG&since=${since}&wait=10000`);
        adlogs.push(...json.events.filter(isReport));
        since = json.next;
      }
      adlogs = adlogs.map((e) => e.payload ?? e.raw);
      assert.deepEqual(adlogs.map((p) => p.resourceId ?? p.liveId ?? p), [101, 'http://x/live.m3u8', 'not json']);
      const all = JSON.stringify((await t.admin('GET', `/events?since=${mark}`)).json.events);
      assert.ok(!all.includes(device.token), 'the token never appears in the event log');

      // Each command arrives once, although the client announced the namespace itself.
      await t.admin('POST', `/devices/${device.code}/commands`, { type: '8', param: 'first' });
      await t.admin('POST', `/devices/${device.code}/commands`, { type: '8', param: 'second' });
      await player.next((f) => f.includes('second'));
      assert.deepEqual(player.frames.filter((f) => f.startsWith('42')), [
        `42${JSON.stringify(['SEND', JSON.stringify({ type: '8', param: 'first' })])}`,
        `42${JSON.stringify(['SEND', JSON.stringify({ type: '8', param: 'second' })])}`,
      ]);
      const connects = (await t.admin('GET', `/events?type=socket.connect&deviceId=${device.deviceId}`)).json.events;
      assert.equal(connects.length, 1);

      // Unbinding from the admin side tells the player ("3") and closes its connection.
      await t.admin('POST', `/devices/${device.code}/unbind`, {});
      await player.next((f) => f.includes('"SEND"') && f.includes('\\"type\\":\\"3\\"'));
      await player.closed;
      const again = new PlayerLikeClient(t.addresses.socketIoHost, device.token);
      assert.equal(await again.failed, 400);
    } finally {
      player.ws.terminate();
    }
  });
});
