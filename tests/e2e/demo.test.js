// The local service's demo screen, every kind of item in one loop: an MP4
// video, a picture, an HLS stream (hls.js), a second picture and a web page,
// with the floating picture and the marquee over them.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { knownFault } from './lib/features.js';
import { TransitionSampler } from './lib/sampler.js';
import { useWorld } from './lib/world.js';

const START_MS = 180000;
const ORDER = [101, 102, 103, 104, 105];

describe('the demo programme', { timeout: 10 * 60000 }, () => {
  const w = useWorld({ before, after, afterEach }, 'demo', { serviceOptions: { demo: true } });
  let player;
  let device;
  let sampler;
  const looks = new Map();

  before(async () => {
    const { world } = w;
    player = await world.newPlayer('demo');
    const marks = await world.service.marks();
    player.start();
    const register = await world.service.waitEvent({ since: marks.events, type: 'device.register', timeoutMs: START_MS });
    device = { id: register.deviceId, code: register.deviceCode };
    await player.waitPhase('binding', { timeoutMs: START_MS });
    await world.service.bind(device.id, world.service.ready.demoScreenId);
    await player.waitPhase('playing', { timeoutMs: START_MS });
    sampler = new TransitionSampler(player);
  });

  it('plays video, picture, HLS stream, picture and web page in order', async () => {
    const { service } = w.world;
    // The stream and the page are remote; what the page starts is reported with ADLOG.
    const reports = [];
    await service.waitEvent({
      type: 'socket.ADLOG',
      deviceId: device.id,
      timeoutMs: 180000,
      what: 'one round of the demo reported',
      match: (event) => {
        const id = event.payload.resourceId ?? event.payload.websiteId;
        reports.push(id);
        const start = reports.indexOf(ORDER[0]);
        return start >= 0 && reports.length - start >= ORDER.length + 1;
      },
    });
    const round = reports.slice(reports.indexOf(ORDER[0]));
    assert.deepEqual(round.slice(0, ORDER.length + 1), [...ORDER, ORDER[0]], `the items follow the list: ${reports.join(',')}`);
  });

  it('shows each kind of item on screen, with the overlay', async () => {
    // One more round, looking at the screen while each item plays.
    let since = player.mark();
    for (const kind of ['video', 'picture', 'page']) {
      const shown = await player.waitActive((a) => a.kind === kind, { since, timeoutMs: 120000, what: `a ${kind} item` });
      since = shown.index + 1;
      const { frame, active } = await player.settledScreenshot();
      assert.equal(active, shown, `the ${kind} item is still on screen`);
      frame.savePng(path.join(player.dir, `look-${kind}.png`));
      looks.set(kind, frame);
      assert.ok(!frame.mostlyBlack(), `the ${kind} item is drawn`);
    }
    // The web page's own background colour fills the deck.
    const page = looks.get('page');
    assert.ok(page.colorShare([0xf4, 0xef, 0xe6], { tolerance: 12 }) > 0.3, `the demo page is on screen (mean colour ${page.meanColor()})`);
    // The marquee comes and goes on its own timer.
    await player.waitText('本地演示节目', { timeoutMs: 60000 });
  });

  it('samples the switches of the demo', async () => {
    const summary = await sampler.finish('demo transitions');
    assert.ok(summary.transitions >= ORDER.length, `a round of switches was sampled (${summary.transitions})`);
  });

  it('never shows a mostly black frame at a switch', { todo: knownFault('blackDipAtSwitch') }, () => {
    assert.deepEqual(sampler.black, [], `no mostly black frame in ${sampler.transitions} sampled switches`);
  });
});
