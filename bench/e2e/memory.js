#!/usr/bin/env node
// Resident memory of the player's process tree (the player and the web
// view's processes under it) while it loops the demo programme — video, HLS
// stream, pictures, web page, floating picture and marquee — for N minutes.
// Samples every 30 s; prints the first sample after playback began, the peak
// and the last, as RSS and PSS sums (PSS counts shared pages once).
//
//   node bench/e2e/memory.js [--minutes 10] [--every 30]
import { parseArgs } from 'node:util';
import { setTimeout as delay } from 'node:timers/promises';
import { World } from '../../tests/e2e/lib/world.js';

const { values } = parseArgs({
  options: { minutes: { type: 'string', default: '10' }, every: { type: 'string', default: '30' } },
});
const minutes = Number(values.minutes);
const everyMs = Number(values.every) * 1000;
const mib = (bytes) => Math.round(bytes / 1048576);

const world = await World.open('bench-memory', { serviceOptions: { demo: true } });
try {
  const { service } = world;
  const player = await world.newPlayer('memory', { probe: false });
  const marks = await service.marks();
  player.start();
  const register = await service.waitEvent({ since: marks.events, type: 'device.register', timeoutMs: 180000 });
  await service.bind(register.deviceId, service.ready.demoScreenId ?? 'demo');
  // Playback has begun once every cacheable medium of the demo was fetched.
  await service.waitEvent({ since: marks.events, type: 'playlist.fetch', deviceId: register.deviceId, timeoutMs: 120000 });
  await delay(15000);

  const samples = [];
  const started = Date.now();
  const end = started + minutes * 60000;
  for (;;) {
    if (!player.running) throw new Error('the player ended during the run');
    const memory = player.memory();
    if (memory) {
      samples.push({ atS: Math.round((Date.now() - started) / 1000), rssMiB: mib(memory.rss), pssMiB: mib(memory.pss), processes: memory.processes.length });
      console.log(JSON.stringify(samples.at(-1)));
    }
    if (Date.now() >= end) break;
    await delay(Math.min(everyMs, Math.max(0, end - Date.now())));
  }
  const last = player.memory();
  const peak = samples.reduce((a, b) => (b.rssMiB > a.rssMiB ? b : a));
  const adlogs = await service.events({ since: marks.events, type: 'socket.ADLOG', deviceId: register.deviceId });
  console.log(
    JSON.stringify({
      benchmark: 'resident memory of the process tree while looping the demo',
      minutes,
      first: samples[0],
      peak,
      last: samples.at(-1),
      processes: last?.processes.map((p) => `${p.comm} ${mib(p.rss)} MiB`),
      itemsReported: adlogs.length,
    }),
  );
} finally {
  await world.close();
}
