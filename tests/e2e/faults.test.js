// Faults the player must ride out: a download cut off half-way, the service
// down at start, and media files that do not decode. Each is injected with
// the local service's fault knobs or its media folder.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { knownFault, needs } from './lib/features.js';
import { waitFor } from './lib/proc.js';
import { TransitionSampler } from './lib/sampler.js';
import { recordFigure, useWorld } from './lib/world.js';

const START_MS = 120000;
const keyOf = (url) => crypto.createHash('sha256').update(url, 'utf8').digest('hex');

async function registerAndBind(world, player, screenId, marks) {
  const register = await world.service.waitEvent({ since: marks.events, type: 'device.register', timeoutMs: START_MS });
  await player.waitPhase('binding', { timeoutMs: START_MS });
  await world.service.bind(register.deviceId, screenId);
  return { id: register.deviceId, code: register.deviceCode };
}

function findFile(dir, name) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === name) return path.join(entry.parentPath ?? entry.path, entry.name);
  }
  return null;
}

describe('a download cut off half-way', { timeout: 10 * 60000 }, () => {
  const w = useWorld({ before, after, afterEach }, 'cut-download');
  let CUT;
  let player;
  let clip;
  let clipPath;
  before(async () => {
    const { world } = w;
    clip = world.items.video('clip.mp4', 51);
    clipPath = new URL(clip.url).pathname;
    CUT = Math.floor(world.media.files['clip.mp4'].size / 2);
    const red = world.items.picture('red.png', 52);
    await world.service.createScreen({ id: 'cut', name: '断点', playlist: { main: [clip, red], playConfig: { cfgImageShowTime: 4000 } } });
    await world.service.addFault({ path: clipPath, cutAfterBytes: CUT, times: 1 });
    player = await world.newPlayer('cut');
    const marks = await world.service.marks();
    player.start();
    await registerAndBind(world, player, 'cut', marks);
  });

  it('plays the item from its remote address and keeps the part file', async () => {
    const { service } = w.world;
    const cut = await service.waitEvent({ type: 'media.request', match: (e) => e.path === clipPath, timeoutMs: 90000 });
    assert.equal(cut.complete, false, 'the first download was cut');
    assert.equal(cut.bytes, CUT);
    const shown = await player.waitActive((a) => a.src === clip.url, { timeoutMs: 90000, what: 'the clip from its remote address' });
    assert.equal(shown.active.kind, 'video');
    await player.waitActive((a) => a.kind === 'picture' && a.src.startsWith('http://127.0.0.1'), {
      since: shown.index,
      what: 'the next item after the remote clip',
    });
    const part = findFile(player.cacheDir, `${keyOf(clip.url)}.part`);
    assert.ok(part, 'the part file stays in the cache');
    assert.equal(fs.statSync(part).size, CUT, 'the part file holds what arrived');
  });

  it('resumes the part file at the next start and then plays it locally', async () => {
    const { service, media } = w.world;
    await player.stop();
    const marks = await service.marks();
    const since = player.mark();
    player.start();
    const resumed = await service.waitEvent({
      since: marks.events,
      type: 'media.request',
      match: (e) => e.path === clipPath,
      timeoutMs: START_MS,
      what: 'the resumed download',
    });
    assert.equal(resumed.range, `bytes=${CUT}-`, 'the download asks for the missing bytes only');
    assert.equal(resumed.status, 206);
    assert.equal(resumed.complete, true);
    assert.equal(resumed.bytes, media.files['clip.mp4'].size - CUT);
    const local = await player.waitActive((a) => a.kind === 'video' && a.src.endsWith(`/media/${keyOf(clip.url)}`), {
      since,
      timeoutMs: 90000,
      what: 'the clip from the local cache',
    });
    assert.match(local.active.src, /^http:\/\/127\.0\.0\.1:\d+\/media\//);
    const final = findFile(player.cacheDir, `${keyOf(clip.url)}.mp4`);
    assert.ok(final, 'the finished file is committed under its final name');
    assert.equal(fs.statSync(final).size, media.files['clip.mp4'].size);
    assert.equal(findFile(player.cacheDir, `${keyOf(clip.url)}.part`), null, 'the part file is gone');
    const again = await service.events({ since: marks.events, type: 'media.request' });
    assert.deepEqual(again.filter((e) => e.path === clipPath).map((e) => e.range), [`bytes=${CUT}-`], 'one request for the clip: the resume');
  });
});

describe('the service down at start', { timeout: 10 * 60000 }, () => {
  const w = useWorld({ before, after, afterEach }, 'service-down');
  let player;

  before(async () => {
    const { world } = w;
    await world.service.setDown('refuse');
    player = await world.newPlayer('offline');
    player.start();
  });

  it('shows the network warnings and offers to run anyway', { skip: needs('compatibilityRules') }, async () => {
    const { service } = w.world;
    const view = await player.waitPhase('compatibility', {
      timeoutMs: START_MS,
      match: (r) => r.buttons.some((b) => b.text === '仍然运行'),
    });
    for (const [label, url] of [
      ['业务接口', service.apiHost],
      ['远程控制', service.socketIoHost],
      ['媒体 CDN', service.cdnHost],
    ]) {
      assert.ok(view.text.includes(label), `the warning "${label}" is listed: ${view.text}`);
      assert.ok(view.text.includes(`${url}：`), `the warning names ${url}`);
    }
    assert.ok(view.text.includes('检测完成，可以运行，但有 3 项需要注意。'), view.text);
    await player.clickButton('仍然运行', { since: view.index });
  });

  it('ends on the error screen with the failed request and recovers with "重试"', async () => {
    const { world } = w;
    const error = await player.waitPhase('error', { timeoutMs: START_MS });
    assert.ok(error.text.includes('初始化失败'), error.text);
    assert.ok(error.text.includes('请求 /client/initV2 失败：'), `the detail names the failed request: ${error.text}`);
    const frame = await player.screenshot();
    assert.ok(!frame.mostlyBlack(), 'the error screen is drawn');

    await world.service.setDown(false);
    const marks = await world.service.marks();
    const since = player.mark();
    await player.clickButton('重试', { since: error.index });
    const register = await world.service.waitEvent({ since: marks.events, type: 'device.register', timeoutMs: START_MS });
    assert.equal(register.bound, false);
    await player.waitPhase('binding', { since, timeoutMs: START_MS });
  });
});

describe('media files that do not decode', { timeout: 10 * 60000 }, () => {
  const w = useWorld({ before, after, afterEach }, 'corrupt-media');
  let player;
  let list;
  let sampler;
  let switches;
  const roundFrames = { total: 0, black: 0 };

  before(async () => {
    const { world } = w;
    const { items } = world;
    list = [
      items.picture('red.png', 61),
      items.picture('broken.png', 62),
      items.picture('green.png', 63),
      items.video('broken.mp4', 64),
      items.picture('blue.png', 65),
    ];
    await world.service.createScreen({ id: 'corrupt', name: '坏文件', playlist: { main: list, playConfig: { cfgImageShowTime: 4000 } } });
    player = await world.newPlayer('corrupt');
    const marks = await world.service.marks();
    player.start();
    await registerAndBind(world, player, 'corrupt', marks);
    sampler = new TransitionSampler(player);
  });

  it('shows a toast for each broken file and moves on to the next item', async () => {
    const start = await player.waitActive((a) => a.src.endsWith(`/media/${keyOf(list[0].url)}`), {
      timeoutMs: START_MS,
      what: 'the first picture',
    });
    for (const broken of [list[1], list[3]]) {
      await player.waitRecord((r) => r.kind === 'view' && r.toast.includes(broken.url), {
        since: start.index,
        timeoutMs: 60000,
        what: `a toast naming ${broken.url}`,
      });
    }
    let since = start.index;
    for (const item of [list[2], list[4], list[0]]) {
      const shown = await player.waitActive((a) => a.src.endsWith(`/media/${keyOf(item.url)}`), {
        since,
        timeoutMs: 60000,
        what: `item ${item.resourceId} after the broken one`,
      });
      since = shown.index;
    }
  });

  it('samples one more round, switches and waits alike', async () => {
    const since = player.mark();
    const first = `/media/${keyOf(list[0].url)}`;
    const roundDone = () => player.records.some((r, i) => i >= since && r.kind === 'active' && r.active?.src.endsWith(first));
    const deadline = Date.now() + 120000;
    while (!roundDone()) {
      assert.ok(Date.now() < deadline, 'the list comes round again within two minutes');
      const frame = await player.screenshot();
      roundFrames.total += 1;
      if (frame.mostlyBlack()) {
        roundFrames.black += 1;
        frame.savePng(path.join(player.dir, `black-round-${roundFrames.total}.png`));
      }
    }
    switches = await sampler.finish('corrupt-media transitions');
    recordFigure('corrupt-media frames through one round', { frames: roundFrames.total, mostlyBlack: roundFrames.black });
    assert.ok(roundFrames.total > 5, `the round was sampled (${roundFrames.total} frames)`);
  });

  it('never shows a mostly black screen around the broken items', { todo: knownFault('blackDipAtSwitch') }, () => {
    assert.ok(switches, 'the round was sampled');
    assert.equal(
      roundFrames.black + switches.mostlyBlack,
      0,
      `no mostly black frame (${roundFrames.total} frames through the round, ${switches.frames} at ${switches.transitions} switches)`,
    );
  });
});
