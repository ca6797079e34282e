import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RemoteControlClient, type RemoteCommand } from '../src/remote/client';
import { connectionAddress, parseCommand, parseFrame, reconnectDelay } from '../src/remote/protocol';
import { FakeSocket, fakeSocketFactory } from './support/fakeSocket';

describe('connection address', () => {
  it.each([
    [
      'https with a path and trailing slashes',
      'https://cms.example.com/io//',
      'tok',
      'wss://cms.example.com/io/socket.io/?EIO=3&transport=websocket&loginToken=tok',
    ],
    ['http with a port and no path', 'http://10.0.0.5:8387', 'tok', 'ws://10.0.0.5:8387/socket.io/?EIO=3&transport=websocket&loginToken=tok'],
    [
      'an old query and fragment replaced, the token form-encoded',
      'http://cms.test/?a=1#x',
      'a b&c=d/é',
      'ws://cms.test/socket.io/?EIO=3&transport=websocket&loginToken=a+b%26c%3Dd%2F%C3%A9',
    ],
  ])('%s', (_name, host, token, address) => {
    expect(connectionAddress(host, token)).toBe(address);
  });

  it.each(['ftp://cms.test/', 'cms.test:8387', ''])('refuses %j', (host) => {
    expect(() => connectionAddress(host, 'tok')).toThrow();
  });
});

describe('received frames', () => {
  it.each([
    ['0{"sid":"x"}', { kind: 'open' }],
    ['40', { kind: 'connected' }],
    ['2', { kind: 'ping' }],
    ['42["SEND","{}"]', { kind: 'event', name: 'SEND', payload: '{}' }],
    ['42["SEND"]', { kind: 'event', name: 'SEND', payload: undefined }],
    ['41', { kind: 'ignored' }],
    ['3', { kind: 'ignored' }],
    ['421["SEND",{}]', { kind: 'ignored' }], // with an acknowledgement number
    ['42/admin,["SEND",{}]', { kind: 'ignored' }], // another namespace
    ['42{"SEND":1}', { kind: 'ignored' }],
    ['42[7,{}]', { kind: 'ignored' }],
    [`42["SEND","${'x'.repeat(600000)}"]`, { kind: 'ignored' }],
  ])('%s', (frame, meaning) => {
    expect(parseFrame(frame)).toEqual(meaning);
  });

  it.each([
    ['the text of an object', '{"type":8,"param":"你好"}', { type: '8', param: '你好' }],
    ['an object', { type: 12, param: 2 }, { type: '12', param: '2' }],
    ['nulls', { type: null, param: null }, { type: '', param: '' }],
    ['an array', '[1,2]', { type: '', param: '' }],
    ['text that does not parse', '{type', undefined],
    ['null', null, undefined],
    ['a number', 8, undefined],
  ])('a SEND payload of %s', (_name, payload, command) => {
    expect(parseCommand(payload)).toEqual(command);
  });
});

describe('RemoteControlClient', () => {
  let commands: RemoteCommand[];
  let states: boolean[];
  let client: RemoteControlClient;

  function start(host = 'http://cms.test:8387', token = 'tok-1'): RemoteControlClient {
    client = new RemoteControlClient(
      host,
      token,
      { onCommand: (command) => commands.push(command), onConnectionChange: (connected) => states.push(connected) },
      fakeSocketFactory,
    );
    client.connect();
    return client;
  }

  beforeEach(() => {
    vi.useFakeTimers();
    FakeSocket.reset();
    commands = [];
    states = [];
  });

  afterEach(() => {
    client?.disconnect();
    vi.useRealTimers();
  });

  it('joins with "40", answers pings with "3" and hands over commands', () => {
    start();
    const socket = FakeSocket.latest();
    expect(socket.url).toBe('ws://cms.test:8387/socket.io/?EIO=3&transport=websocket&loginToken=tok-1');
    socket.open();
    socket.receive('0{"sid":"abc","pingInterval":25000}');
    expect(socket.sent).toEqual(['40']);
    expect(states).toEqual([false]); // from the disconnect that connect() starts with
    socket.receive('40');
    expect(states).toEqual([false, true]);
    expect(client.connected).toBe(true);

    socket.receive('2');
    socket.receive('42["SEND","{\\"type\\":8,\\"param\\":\\"停电通知\\"}"]');
    socket.receive('42["SEND",{"type":"1"}]');
    socket.receive('42["SEND","[]"]');
    socket.receive('42["SEND","broken"]');
    socket.receive(new ArrayBuffer(4));
    socket.receive(`42["SEND","${'y'.repeat(600000)}"]`);
    expect(socket.sent).toEqual(['40', '3']);
    expect(commands).toEqual([
      { type: '8', param: '停电通知' },
      { type: '1', param: '' },
      { type: '', param: '' },
    ]);
    expect(socket.closeCalls).toBe(0);
  });

  it('does not announce itself twice when the server repeats "40"', () => {
    start();
    const socket = FakeSocket.latest();
    socket.handshake();
    socket.receive('40');
    expect(socket.sent).toEqual(['40']);
    expect(FakeSocket.created).toHaveLength(1);
  });

  it('sends events only while connected and within the size limits', () => {
    start();
    const socket = FakeSocket.latest();
    socket.open();
    client.emit('ADLOG', 'early'); // WebSocket open, Socket.IO not yet
    socket.receive('0{}');
    socket.receive('40');
    client.emit('x'.repeat(64), 'p');
    client.emit('x'.repeat(65), 'p');
    client.emit('BIG', 'z'.repeat(262144));
    client.emit('BIGGER', 'z'.repeat(262145));
    expect(socket.events().map(([name, payload]) => [name.length, payload.length])).toEqual([
      [64, 1],
      [3, 262144],
    ]);
    expect(socket.sent[1]).toBe(`42["${'x'.repeat(64)}","p"]`);
  });

  it('beats every 50 s with the token, dropping beats while the channel is down', () => {
    start('http://cms.test', 'tok-throb');
    const first = FakeSocket.latest();
    first.handshake();
    vi.advanceTimersByTime(45000);
    first.drop();
    vi.advanceTimersByTime(1000); // the next socket is connecting when the beat falls due
    const second = FakeSocket.latest();
    vi.advanceTimersByTime(4000);
    second.handshake();
    vi.advanceTimersByTime(49999);
    expect([first.events(), second.events()]).toEqual([[], []]);
    vi.advanceTimersByTime(1);
    expect(second.events()).toEqual([['THROB', '{"authToken":"tok-throb"}']]);
  });

  it('waits 1, 2, 4, 8, 16 and then 30 s between attempts, and starts again at 1 s after a success', () => {
    expect([0, 1, 2, 3, 4, 5, 6, 20].map(reconnectDelay)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);

    start();
    const waits: number[] = [];
    for (let attempt = 0; attempt < 7; attempt += 1) {
      const before = FakeSocket.created.length;
      FakeSocket.latest().drop();
      let waited = 0;
      while (FakeSocket.created.length === before) {
        vi.advanceTimersByTime(500);
        waited += 500;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);

    FakeSocket.latest().handshake();
    const before = FakeSocket.created.length;
    FakeSocket.latest().drop();
    vi.advanceTimersByTime(999);
    expect(FakeSocket.created).toHaveLength(before);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.created).toHaveLength(before + 1);
    expect(states.filter((s) => s)).toHaveLength(1);
  });

  it('gives up on a connection that has not joined within 10 s', () => {
    start();
    const first = FakeSocket.latest();
    first.open();
    first.receive('0{}'); // the server never confirms
    vi.advanceTimersByTime(9999);
    expect(first.closeCalls).toBe(0);
    vi.advanceTimersByTime(1);
    expect(first.closeCalls).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(FakeSocket.created).toHaveLength(2);
    // The late close event of the abandoned socket changes nothing.
    first.drop();
    vi.advanceTimersByTime(9999);
    expect(FakeSocket.created).toHaveLength(2);
  });

  it('closes on a socket error and reconnects', () => {
    start();
    const socket = FakeSocket.latest();
    socket.handshake();
    socket.onerror?.({});
    expect(socket.closeCalls).toBe(1);
    socket.drop();
    expect(states.at(-1)).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(FakeSocket.created).toHaveLength(2);
  });

  it('ignores frames and closings of a socket it no longer uses, and stays closed after disconnect', () => {
    start();
    const old = FakeSocket.latest();
    old.handshake();
    client.connect(); // a fresh socket replaces the old one
    const current = FakeSocket.latest();
    expect(old.closeCalls).toBe(1);
    old.receive('42["SEND",{"type":"8","param":"stale"}]');
    old.receive('2');
    old.drop();
    vi.advanceTimersByTime(5000);
    expect(commands).toEqual([]);
    expect(old.sent).toEqual(['40']);
    expect(FakeSocket.created).toHaveLength(2);

    current.handshake();
    client.disconnect();
    expect(states.at(-1)).toBe(false);
    current.drop();
    vi.advanceTimersByTime(120000);
    expect(FakeSocket.created).toHaveLength(2);
    expect(current.events()).toEqual([]); // no heartbeat after disconnect
  });

  it('keeps retrying on the backoff schedule when the address cannot be built', () => {
    start('not an address');
    expect(FakeSocket.created).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(2); // the heartbeat and the next attempt
    vi.advanceTimersByTime(1000 + 2000 + 4000);
    expect(vi.getTimerCount()).toBe(2);
    client.disconnect();
    expect(vi.getTimerCount()).toBe(0);
  });
});
