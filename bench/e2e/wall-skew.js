#!/usr/bin/env node
// Skew of a three-screen wall: three players, each on its own display, form a
// wall through the local service; for each play order the spread between the
// instants at which the three pages received "sync-play" is the skew (one
// machine, one clock). Also prints how late the orders arrived against the
// start instant they carry. The slaves reach the master through a relay that
// gives each of them an IP address of its own, as separate machines have.
//
//   node bench/e2e/wall-skew.js [--orders 12] [--screens 3]
import { parseArgs } from 'node:util';
import { LanRelay, publishMasterHost } from '../../tests/e2e/lib/lan-relay.js';
import { World } from '../../tests/e2e/lib/world.js';

const { values } = parseArgs({ options: { orders: { type: 'string', default: '12' }, screens: { type: 'string', default: '3' } } });
const wanted = Number(values.orders);
const count = Number(values.screens);
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((s.length - 1) * p))];
};

const world = await World.open('bench-wall');
try {
  const { service, items } = world;
  const programs = [items.picture('red.png', 1, 3000), items.picture('green.png', 2, 3000), items.picture('blue.png', 3, 3000)];
  const wall = await service.createWall({ name: 'bench', count, programs, playConfig: { cfgImageShowTime: 3000 } });
  const players = [];
  for (let i = 0; i < count; i += 1) players.push(await world.newPlayer(`tile-${i + 1}`));
  const marks = await service.marks();
  for (const player of players) player.start();
  for (const player of players) await player.waitPhase('binding', { timeoutMs: 180000 });
  const ids = players.map((player) => player.readConfig().deviceId);
  await service.bind(ids[0], wall.screens[0].id);
  const published = await service.waitEvent({ since: marks.events, type: 'sync.updateHost', deviceId: ids[0], timeoutMs: 120000 });
  const relay = await LanRelay.start(published.host);
  world.onClose = () => relay.stop();
  const master = await service.device(ids[0]);
  await publishMasterHost(service, { id: ids[0], code: master.deviceCode }, relay.endpoint);
  for (let i = 1; i < count; i += 1) await service.bind(ids[i], wall.screens[i].id);

  const orders = players.map(() => new Map());
  await Promise.all(
    players.map((player, i) =>
      player.waitRecord(
        (r) => {
          if (r.kind === 'event' && r.name === 'sync-play') orders[i].set(r.payload.sequence, { t: r.t, startAt: r.payload.startAt });
          return orders[i].size >= wanted;
        },
        { timeoutMs: 60000 + wanted * 10000, what: `${wanted} orders` },
      ),
    ),
  );
  const skews = [];
  const late = [];
  for (const [sequence] of orders[0]) {
    const peers = orders.map((o) => o.get(sequence));
    if (peers.some((p) => !p)) continue;
    const times = peers.map((p) => p.t);
    skews.push(Math.max(...times) - Math.min(...times));
    late.push(...peers.map((p) => p.t - p.startAt));
  }
  console.log(
    JSON.stringify({
      benchmark: 'wall skew between screens (page receipt of sync-play)',
      screens: count,
      orders: skews.length,
      skewMs: { median: pct(skews, 0.5), p90: pct(skews, 0.9), max: Math.max(...skews) },
      receiptAfterStartAtMs: { median: pct(late, 0.5), max: Math.max(...late) },
    }),
  );
} finally {
  await world.close();
}
