#!/usr/bin/env node
// Start to first frame with a warm cache: a bound player whose media are all
// cached is started N times (default 5); each time the clock runs from the
// spawn until a screenshot shows the first item (a solid red picture). The
// page observer is off, so the player runs as in production. Prints the
// median, the spread and the screenshot interval that bounds the resolution.
//
//   node bench/e2e/startup.js [--runs 5]
import { parseArgs } from 'node:util';
import { setTimeout as delay } from 'node:timers/promises';
import { World } from '../../tests/e2e/lib/world.js';

const { values } = parseArgs({ options: { runs: { type: 'string', default: '5' } } });
const runs = Number(values.runs);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const world = await World.open('bench-startup');
try {
  const { service, items } = world;
  const main = [items.picture('red.png', 1, 600000), items.picture('green.png', 2, 600000)];
  await service.createScreen({ id: 'bench', name: 'bench', playlist: { main, playConfig: { cfgImageShowTime: 600000 } } });
  const player = await world.newPlayer('bench', { probe: false });

  // Warm-up start: register, bind, download everything, play.
  const marks = await service.marks();
  player.start();
  const register = await service.waitEvent({ since: marks.events, type: 'device.register', timeoutMs: 180000 });
  await service.bind(register.deviceId, 'bench');
  await untilRed(player, 180000);
  await player.stop();

  const warmMarks = await service.marks();
  const times = [];
  const intervals = [];
  for (let i = 0; i < runs; i += 1) {
    const started = Date.now();
    player.start();
    const { at, interval } = await untilRed(player, 120000);
    times.push(at - started);
    intervals.push(interval);
    // The reachability check reads the CDN's root address; anything else would be a download.
    const cdnRoot = new URL(service.cdnHost).pathname;
    const downloads = (await service.events({ since: warmMarks.events, type: 'media.request' })).filter((e) => e.path !== cdnRoot);
    await player.stop();
    console.log(`run ${i + 1}: ${at - started} ms (media downloaded on warm starts so far: ${downloads.length})`);
    await delay(1000);
  }
  console.log(
    JSON.stringify({
      benchmark: 'warm start to first frame',
      runs,
      medianMs: median(times),
      minMs: Math.min(...times),
      maxMs: Math.max(...times),
      screenshotIntervalMs: Math.round(median(intervals)),
      screen: `${player.xvfb.width}x${player.xvfb.height}`,
    }),
  );
} finally {
  await world.close();
}

/** Screenshots as fast as they come until the red picture fills the screen. */
async function untilRed(player, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let shots = 0;
  const first = Date.now();
  for (;;) {
    if (Date.now() > deadline) throw new Error('the first item did not appear');
    if (!player.running) throw new Error('the player ended');
    let frame;
    try {
      frame = await player.screenshot();
    } catch {
      await delay(50);
      continue;
    }
    shots += 1;
    if (frame.colorShare([255, 0, 0]) > 0.5) {
      return { at: frame.takenAt, interval: (Date.now() - first) / shots };
    }
  }
}
