// A new installation from its first start to playback, and its second start
// with a warm cache: registration, the binding view and its QR code, binding
// through the binding page, login, the encrypted playlist, one download per
// medium, playback from the loopback media server, ADLOG reports in order.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, afterEach, before, describe, it } from 'node:test';
import { bindThroughPage, formatDeviceCode } from './lib/binding.js';
import { knownFault, needs } from './lib/features.js';
import { waitFor } from './lib/proc.js';
import { TransitionSampler } from './lib/sampler.js';
import { recordFigure, useWorld } from './lib/world.js';

const SCREEN = 'lobby';
const START_MS = 120000;

const keyOf = (url) => crypto.createHash('sha256').update(url, 'utf8').digest('hex');
const isLocalAddress = (src, url) => new RegExp(`^http://127\\.0\\.0\\.1:\\d+/media/${keyOf(url)}$`).test(src);

describe('first start of a new installation', { timeout: 15 * 60000 }, () => {
  const w = useWorld({ before, after, afterEach }, 'first-start');
  let player;
  let playlist;
  let main;
  let cached;
  let startMarks;
  let device;
  let sampler;
  const samplers = [];

  before(async () => {
    const { world } = w;
    const { items } = world;
    main = [
      items.video('clip.mp4', 11),
      items.picture('red.png', 12),
      items.picture('green.png', 13),
      items.picture('magenta.jpg', 14),
    ];
    playlist = {
      main,
      float: items.float('float.png', 21),
      playConfig: { cfgImageFullScreen: 0, cfgVideoFullScreen: 0, cfgImageShowTime: 4000 },
    };
    cached = [...main.map((item) => item.url), playlist.float.url];
    await world.service.createScreen({ id: SCREEN, name: '大堂', playlist });
    player = await world.newPlayer('kiosk');
    startMarks = await world.service.marks();
    sampler = new TransitionSampler(player);
    samplers.push(sampler);
    player.start();
  });

  it('registers after every compatibility check passed and waits for binding', async () => {
    const { service } = w.world;
    const register = await service.waitEvent({ since: startMarks.events, type: 'device.register', timeoutMs: START_MS });
    assert.equal(register.created, true, 'a new installation registers as a new device');
    assert.equal(register.bound, false);
    device = { id: register.deviceId, code: register.deviceCode };
    assert.match(device.id, /^[0-9a-f]{32}$/, 'the device id is a random UUID without hyphens');
    assert.equal(player.readConfig().deviceId, device.id, 'config.json keeps the id the player registered with');

    const binding = await player.waitPhase('binding', { timeoutMs: START_MS });
    assert.ok(
      binding.text.includes(formatDeviceCode(device.code)),
      `the binding view shows the device code as ${formatDeviceCode(device.code)}: ${binding.text}`,
    );
    const phases = player.records.filter((r) => r.kind === 'view' && r.index <= binding.index).map((r) => r.phase);
    assert.ok(!phases.includes('compatibility'), `the compatibility view never showed: ${phases.join(' → ')}`);
    assert.ok(!phases.includes('error'), `no error screen before binding: ${phases.join(' → ')}`);
  });

  it('shows a QR code that carries the device code', { skip: needs('qrCode') }, async () => {
    assert.ok(device, 'the device registered');
    await player.waitRecord((r) => r.kind === 'view' && r.phase === 'binding' && r.qr, { what: 'the QR image' });
    const text = await waitFor(async () => (await player.screenshot()).decodeQr(), {
      timeoutMs: 30000,
      intervalMs: 500,
      what: 'a readable QR code on screen',
    });
    const address = new URL(text);
    assert.equal(address.protocol, 'https:');
    assert.equal(address.pathname, '/bindByQrCode');
    assert.deepEqual([...address.searchParams.keys()], ['channelName', 'deviceCode']);
    assert.equal(address.searchParams.get('channelName'), 'ORVANE');
    assert.equal(address.searchParams.get('deviceCode'), device.code);
    device.qrQuery = { channelName: address.searchParams.get('channelName'), deviceCode: address.searchParams.get('deviceCode') };
  });

  it('binds through the binding page, logs in and fetches the playlist', async () => {
    const { service } = w.world;
    assert.ok(device, 'the device registered');
    const marks = await service.marks();
    await bindThroughPage(service, device.qrQuery ?? { channelName: 'ORVANE', deviceCode: device.code }, SCREEN);

    const login = await service.waitEvent({ since: marks.events, type: 'device.login', deviceId: device.id, timeoutMs: 60000 });
    assert.equal(login.ok, true, 'the token from the binding poll logs in');
    assert.equal(login.screenId, SCREEN);
    const fetched = await service.waitEvent({ since: marks.events, type: 'playlist.fetch', deviceId: device.id });
    assert.equal(fetched.screenId, SCREEN);
    assert.equal(fetched.tokenId, login.tokenId, 'the playlist is fetched with the token that logged in');

    // config.json holds the token protected, not as the service issued it.
    const stored = await waitFor(() => player.readConfig().authToken, { timeoutMs: 10000, what: 'the token in config.json' });
    const storedId = crypto.createHash('sha256').update(stored, 'utf8').digest('hex').slice(0, 12);
    assert.notEqual(storedId, login.tokenId, 'the token is not stored in the clear');
  });

  it('downloads each medium once and plays every item from the loopback media server', async () => {
    const { service } = w.world;
    const paths = cached.map((url) => new URL(url).pathname);
    await waitFor(
      async () => {
        const done = await service.events({ since: startMarks.events, type: 'media.request' });
        return paths.every((p) => done.some((e) => e.path === p && e.complete && e.status === 200));
      },
      { timeoutMs: 90000, intervalMs: 500, what: 'every medium downloaded' },
    );
    await player.waitPhase('playing', { timeoutMs: 60000 });
    const afterDownloads = await service.marks();

    // One more round of the whole list after the downloads ended.
    const roundStart = player.mark();
    for (const item of main) {
      const shown = await player.waitActive((a) => isLocalAddress(a.src, item.url), {
        since: roundStart,
        timeoutMs: 60000,
        what: `item ${item.resourceId} from its local address`,
      });
      assert.ok(!shown.active.src.startsWith(service.cdnHost));
    }

    const mediaRequests = await service.events({ since: startMarks.events, type: 'media.request' });
    for (const p of paths) {
      const forPath = mediaRequests.filter((e) => e.path === p);
      assert.equal(forPath.length, 1, `${p} was requested once, not ${forPath.length} times`);
    }
    const later = await service.requests({ since: afterDownloads.requests, pathPrefix: '/media/' });
    assert.deepEqual(later.map((r) => r.path), [], 'no media request while the list loops');
  });

  it('reports every item it starts with ADLOG, in playlist order', { skip: needs('remoteChannel') }, async () => {
    const { service } = w.world;
    const order = main.map((item) => item.resourceId);
    const adlogs = await waitFor(
      async () => {
        const events = await service.events({ since: startMarks.events, type: 'socket.ADLOG', deviceId: device.id });
        return events.length >= order.length + 2 ? events : null;
      },
      { timeoutMs: 90000, intervalMs: 1000, what: `${order.length + 2} ADLOG events` },
    );
    const seen = adlogs.map((event) => event.payload.resourceId);
    assert.equal(seen[0], order[0], `the first report is the first item: ${seen.join(',')}`);
    seen.forEach((id, i) => assert.equal(id, order[i % order.length], `report ${i} follows the playlist: ${seen.join(',')}`));
    assert.ok(adlogs.every((event) => event.tokenMatches !== false), 'every report carries the device token');
  });

  it('samples the switches of the first start', async () => {
    const summary = await sampler.finish('first-start transitions');
    assert.ok(summary.transitions >= main.length, `at least one round of switches was sampled (${summary.transitions})`);
  });

  it('plays a second start from the warm cache without downloading anything', async () => {
    const { service } = w.world;
    await player.stop();
    const marks = await service.marks();
    const warm = new TransitionSampler(player);
    const since = player.mark();
    const startedAt = Date.now();
    player.start();

    const register = await service.waitEvent({ since: marks.events, type: 'device.register', deviceId: device.id, timeoutMs: START_MS });
    assert.equal(register.bound, true, 'the service knows the device as bound');
    assert.equal(register.created, false);
    const first = await player.waitActive((a) => isLocalAddress(a.src, main[0].url), { since, timeoutMs: START_MS, what: 'the first item' });
    recordFigure('warm start to first item on screen (ms, includes the page observer)', first.t - startedAt);
    for (const item of main.slice(1)) {
      await player.waitActive((a) => isLocalAddress(a.src, item.url), { since, timeoutMs: 60000, what: `item ${item.resourceId}` });
    }
    const views = player.records.filter((r) => r.kind === 'view' && r.index >= since).map((r) => r.phase);
    assert.ok(!views.includes('binding'), 'a bound device never shows the binding view');
    // The reachability check reads the CDN's root address; no medium is fetched.
    const cdnRoot = new URL(service.cdnHost).pathname;
    const downloads = await service.events({ since: marks.events, type: 'media.request' });
    assert.deepEqual(downloads.map((e) => e.path).filter((p) => p !== cdnRoot), [], 'nothing is downloaded on a warm start');
    const requests = await service.requests({ since: marks.requests, pathPrefix: '/media/' });
    assert.deepEqual(requests.map((r) => r.path).filter((p) => p !== cdnRoot), []);
    const summary = await warm.finish('warm-start transitions');
    assert.ok(summary.transitions >= main.length - 1, `the switches were sampled (${summary.transitions})`);
    samplers.push(warm);
  });

  it('never shows a mostly black frame at a switch', { todo: knownFault('blackDipAtSwitch') }, () => {
    const black = samplers.flatMap((s) => s.black);
    const sampled = samplers.reduce((n, s) => n + s.transitions, 0);
    assert.deepEqual(black, [], `no mostly black frame in ${sampled} sampled switches`);
  });
});
