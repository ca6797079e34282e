// Three players form one video wall: the master publishes its endpoint
// through the service, the slaves connect to it, and every item starts on all
// three screens at once. The skew is measured from the instants at which each
// page received its "sync-play" order. The master tells slaves apart by their
// IP address; as all three players share this host, the slaves reach it
// through a relay that gives each connection an address of its own.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { knownFault, needs } from './lib/features.js';
import { LanRelay, publishMasterHost } from './lib/lan-relay.js';
import { dominantColor } from './lib/screen.js';
import { recordFigure, useWorld } from './lib/world.js';

const START_MS = 180000;
const keyOf = (url) => crypto.createHash('sha256').update(url, 'utf8').digest('hex');
const COUNT = 3;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))];
}

describe('a wall of three synchronised players', { timeout: 15 * 60000, skip: needs('wallSync') }, () => {
  const w = useWorld({ before, after, afterEach }, 'wall');
  const players = [];
  const devices = [];
  let programs;
  let wall;
  let summaries = [];
  let relay;

  after(async () => {
    await relay?.stop();
  });

  before(async () => {
    const { world } = w;
    const { items } = world;
    programs = [items.picture('red.png', 71, 4000), items.picture('green.png', 72, 4000), items.picture('blue.png', 73, 4000)];
    wall = await world.service.createWall({ name: 'wall', count: COUNT, programs, playConfig: { cfgImageShowTime: 4000 } });
    const marks = await world.service.marks();
    for (let i = 0; i < COUNT; i += 1) players.push(await world.newPlayer(`tile-${i + 1}`));
    for (const player of players) player.start();
    const registered = new Map();
    await world.service.waitEvent({
      since: marks.events,
      type: 'device.register',
      timeoutMs: START_MS,
      match: (event) => {
        registered.set(event.deviceId, event.deviceCode);
        return registered.size === COUNT;
      },
      what: 'three registrations',
    });
    // Each profile names its device id in config.json once the player has started.
    for (const player of players) {
      const id = player.readConfig().deviceId;
      assert.ok(registered.has(id), `${player.name} registered`);
      devices.push({ id, code: registered.get(id) });
    }
    for (const player of players) await player.waitPhase('binding', { timeoutMs: START_MS });
  });

  it('the master publishes its endpoint before the slaves are bound', async () => {
    const { service } = w.world;
    const screens = wall.screens.map((screen) => (typeof screen === 'string' ? screen : screen.id));
    assert.equal(screens.length, COUNT);
    const marks = await service.marks();
    await service.bind(devices[0].id, screens[0]);
    const published = await service.waitEvent({ since: marks.events, type: 'sync.updateHost', deviceId: devices[0].id, timeoutMs: 90000 });
    assert.match(published.host, /^\S+:\d+$/, `the master publishes host:port (${published.host})`);

    relay = await LanRelay.start(published.host);
    await publishMasterHost(service, devices[0], relay.endpoint);
    const slaveMarks = await service.marks();
    await service.bind(devices[1].id, screens[1]);
    await service.bind(devices[2].id, screens[2]);
    for (const device of devices.slice(1)) {
      const fetched = await service.waitEvent({
        since: slaveMarks.events,
        type: 'sync.getMasterHost',
        deviceId: device.id,
        timeoutMs: 90000,
      });
      assert.equal(fetched.host, relay.endpoint, 'each slave reads the published master address');
    }
  });

  it('every item starts on all three screens', async () => {
    const rounds = programs.length + 1;
    // The master's orders, as each page received them.
    const orders = players.map(() => new Map());
    const collect = async (player, index) => {
      await player.waitRecord(
        (r) => {
          if (r.kind === 'event' && r.name === 'sync-play') orders[index].set(r.payload.sequence, { t: r.t, ...r.payload });
          return orders[index].size >= rounds;
        },
        { timeoutMs: 180000, what: `${rounds} sync-play orders` },
      );
    };
    await Promise.all(players.map(collect));

    const skews = [];
    const lateness = [];
    for (const [sequence, order] of orders[0]) {
      const peers = orders.map((o) => o.get(sequence));
      if (peers.some((p) => !p)) continue;
      for (const peer of peers) assert.equal(peer.programIndex, order.programIndex, `order ${sequence} names the same item everywhere`);
      const times = peers.map((p) => p.t);
      skews.push(Math.max(...times) - Math.min(...times));
      lateness.push(...peers.map((p) => p.t - p.startAt));
    }
    assert.ok(skews.length >= programs.length, `${skews.length} orders reached all three screens`);
    const indices = [...orders[0].values()].sort((a, b) => a.sequence - b.sequence).map((o) => o.programIndex);
    indices.forEach((index, i) => assert.equal(index, i % programs.length, `the wall plays its list in order: ${indices.join(',')}`));
    recordFigure('wall skew between screens (ms, page receipt of sync-play)', {
      orders: skews.length,
      median: percentile(skews, 0.5),
      max: Math.max(...skews),
    });
    recordFigure('wall sync-play receipt after its startAt (ms)', {
      median: percentile(lateness, 0.5),
      max: Math.max(...lateness),
    });

    // After each order, every deck shows the ordered item next.
    for (const [i, player] of players.entries()) {
      const plays = player.records.filter((r) => r.kind === 'event' && r.name === 'sync-play');
      for (const play of plays.slice(0, -1)) {
        const shown = player.records.find((r) => r.index > play.index && r.kind === 'active' && r.active);
        const item = programs[play.payload.programIndex % programs.length];
        assert.ok(shown?.active.src.endsWith(`/media/${keyOf(item.url)}`), `${player.name} shows item ${play.payload.programIndex} after order ${play.payload.sequence} (${i})`);
      }
    }

    // And the screens show what their decks report.
    const colorOf = new Map(programs.map((item, index) => [keyOf(item.url), ['red', 'green', 'blue'][index]]));
    for (const player of players) {
      const { frame, active } = await player.settledScreenshot();
      const expected = colorOf.get(active.active.src.split('/').pop());
      const seen = dominantColor(frame);
      if (seen.name !== expected) frame.savePng(path.join(player.dir, 'mismatch.png'));
      assert.equal(seen.name, expected, `${player.name} shows the item its deck reports (mean colour ${frame.meanColor()})`);
    }
  });

  it('samples the switches on every screen through one more round', async () => {
    const { TransitionSampler } = await import('./lib/sampler.js');
    const samplers = players.map((player) => new TransitionSampler(player, { framesPerTransition: 1 }));
    const marks = players.map((player) => player.mark());
    await Promise.all(
      players.map(async (player, i) => {
        const order = await player.waitRecord(
          (r) => r.kind === 'event' && r.name === 'sync-play' && r.payload.programIndex === 0,
          { since: marks[i], timeoutMs: 90000, what: 'one more round of the wall' },
        );
        // The switch to item 0 itself is sampled too.
        await player.waitActive(() => true, { since: order.index, timeoutMs: 30000 });
      }),
    );
    summaries = await Promise.all(samplers.map((s, i) => s.finish(`wall tile ${i + 1} transitions`)));
    assert.ok(summaries.every((s) => s.transitions >= 1), JSON.stringify(summaries));
  });

  it('switches without a mostly black frame on any screen', { todo: knownFault('blackDipAtSwitch') }, () => {
    const black = summaries.reduce((sum, s) => sum + s.mostlyBlack, 0);
    assert.equal(black, 0, `no mostly black frame: ${JSON.stringify(summaries)}`);
  });
});
