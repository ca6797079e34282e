// Remote commands from the service over the Socket.IO channel, each observed
// where it shows: on screen, in the service's event log, in config.json and
// in the process's exit code.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';
import { needs } from './lib/features.js';
import { waitFor } from './lib/proc.js';
import { recordFigure, useWorld } from './lib/world.js';

const SCREEN = 'remote';
const START_MS = 120000;

describe('remote commands over the remote-control channel', { timeout: 15 * 60000, skip: needs('remoteChannel') }, () => {
  const w = useWorld({ before, after, afterEach }, 'remote');
  let player;
  let device;
  let split;
  let width;
  let height;

  /** Binds the device (admin API) and waits until it plays and its channel is up. */
  async function bindAndPlay(since) {
    const { service } = w.world;
    const marks = await service.marks();
    await service.bind(device.id, SCREEN);
    await service.waitEvent({ since: marks.events, type: 'socket.connect', deviceId: device.id, timeoutMs: 60000 });
    return player.waitPhase('playing', { since, timeoutMs: 60000 });
  }

  async function send(type, param = '') {
    return w.world.service.sendCommand(device.id, type, param);
  }

  before(async () => {
    const { world } = w;
    split = world.items.picture('split.png', 31, 600000);
    await world.service.createScreen({ id: SCREEN, name: '遥控', playlist: { main: [split], playConfig: { cfgImageShowTime: 600000 } } });
    player = await world.newPlayer('remote');
    ({ width, height } = player.xvfb);
    const marks = await world.service.marks();
    player.start();
    const register = await world.service.waitEvent({ since: marks.events, type: 'device.register', timeoutMs: START_MS });
    device = { id: register.deviceId, code: register.deviceCode };
    await player.waitPhase('binding', { timeoutMs: START_MS });
    await bindAndPlay(0);
    await player.waitActive((a) => a.kind === 'picture' && a.src.startsWith('http://127.0.0.1'), { what: 'the split picture' });
    await waitFor(async () => (await player.screenshot()).colorShare([255, 0, 0], { region: { x: 0, y: 0, w: width / 4, h: height / 2 } }) > 0.9, {
      timeoutMs: 30000,
      intervalMs: 300,
      what: 'the split picture on screen',
    });
  });

  it('"8" shows the text as a toast on screen', async () => {
    const text = '远程消息 E2E 8';
    const since = player.mark();
    await send('8', text);
    const view = await player.waitRecord((r) => r.kind === 'view' && r.toast === text && r.toastRect, { since, what: 'the toast' });
    const frame = await player.screenshot();
    const box = view.toastRect;
    assert.ok(box.y + box.h <= height && box.y > height / 2, `the toast sits near the bottom: ${JSON.stringify(box)}`);
    const white = frame.colorShare([255, 255, 255], { region: box, tolerance: 60 });
    const dark = frame.darkShare({ region: box, threshold: 90 });
    assert.ok(white > 0.01, `white text inside the toast box (${(white * 100).toFixed(1)} %)`);
    assert.ok(dark > 0.3, `a dark box behind the text (${(dark * 100).toFixed(1)} %)`);
    // The picture around it is untouched: left red, right green.
    assert.ok(frame.colorShare([255, 0, 0], { region: { x: 0, y: 0, w: width / 4, h: height / 2 } }) > 0.9);
    await player.waitRecord((r) => r.kind === 'view' && r.toast === '', { since: view.index, timeoutMs: 30000, what: 'the toast to go away' });
  });

  it('"12" rotates the canvas and reports the swapped resolution; other values change nothing', async () => {
    const { service } = w.world;
    if (player.last('view')?.toast) {
      await player.waitRecord((r) => r.kind === 'view' && r.toast === '', { since: player.mark(), timeoutMs: 30000, what: 'no toast' });
    }
    let frame = await player.screenshot();
    assert.ok(frame.colorShare([255, 0, 0], { region: { x: 0, y: 0, w: width / 4, h: height } }) > 0.9, 'red on the left');
    assert.ok(frame.colorShare([0, 255, 0], { region: { x: (width * 3) / 4, y: 0, w: width / 4, h: height } }) > 0.9, 'green on the right');

    const marks = await service.marks();
    const since = player.mark();
    await send('12', '5');
    await send('12', 'north');
    await send('12', '2');
    const resolution = await service.waitEvent({ since: marks.events, type: 'screen.resolution', deviceId: device.id });
    assert.deepEqual([resolution.width, resolution.height], [height, width], 'orientation 2 reports the screen with its sides swapped');
    await player.waitRecord((r) => r.kind === 'view' && r.transform && r.transform !== 'none', { since, what: 'the rotated canvas' });
    frame = await waitFor(
      async () => {
        const shot = await player.screenshot();
        const top = shot.colorShare([0, 255, 0], { region: { x: width / 2 - 40, y: height * 0.05, w: 80, h: height * 0.25 } });
        return top > 0.9 ? shot : null;
      },
      { timeoutMs: 20000, intervalMs: 300, what: 'the picture turned: green at the top' },
    );
    // Turned 270° clockwise: the picture's left (red) is now at the bottom, its right (green) on top.
    assert.ok(frame.colorShare([255, 0, 0], { region: { x: width / 2 - 40, y: height * 0.6, w: 80, h: height * 0.2 } }) > 0.9, 'red at the bottom');
    assert.equal(player.readConfig().orientation, 2, 'config.json keeps the orientation');
    const reports = await service.events({ since: marks.events, type: 'screen.resolution', deviceId: device.id });
    assert.equal(reports.length, 1, '"5" and a word are ignored: one report only');

    const back = await service.marks();
    await send('12', '1');
    const restored = await service.waitEvent({ since: back.events, type: 'screen.resolution', deviceId: device.id });
    assert.deepEqual([restored.width, restored.height], [width, height]);
    await waitFor(async () => (await player.screenshot()).colorShare([255, 0, 0], { region: { x: 0, y: 0, w: width / 4, h: height } }) > 0.9, {
      timeoutMs: 20000,
      intervalMs: 300,
      what: 'the picture upright again',
    });
  });

  it('"14" sends WINDOWS_LOGS with the device report', async () => {
    const { service } = w.world;
    const marks = await service.marks();
    const before = Date.now();
    await send('14');
    const event = await service.waitEvent({ since: marks.events, type: 'socket.WINDOWS_LOGS', deviceId: device.id });
    const report = event.payload;
    assert.deepEqual(Object.keys(report), [
      'Token', 'DeviceId', 'DeviceInfo', 'ScreenOrientation', 'ScreenWidth', 'ScreenHeight', 'ClientVersion',
      'ClientChannel', 'ClientTime', 'Programs_Main',
    ]);
    assert.equal(event.tokenMatches, true, 'the report carries the device token');
    assert.equal(report.DeviceId, device.id);
    const env = await player.environment();
    assert.ok(
      report.DeviceInfo.startsWith(`${env.osName} ${env.osVersion}; ${env.osBuild}; ${env.architecture}; `) &&
        report.DeviceInfo.endsWith(env.webviewVersion),
      `DeviceInfo describes this machine: ${report.DeviceInfo}`,
    );
    assert.equal(report.ScreenOrientation, 1);
    assert.deepEqual([report.ScreenWidth, report.ScreenHeight], [width, height]);
    assert.equal(report.ClientVersion, '0.1.0');
    assert.equal(report.ClientChannel, 'ORVANE');
    assert.match(report.ClientTime, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const clientTime = Date.parse(report.ClientTime);
    assert.ok(clientTime >= before - 60000 && clientTime <= Date.now() + 60000, `ClientTime is now: ${report.ClientTime}`);
    assert.equal(report.Programs_Main, 1);
  });

  it('"1" reloads the programme from the service', async () => {
    const { service, items } = w.world;
    const blue = items.picture('blue.png', 32, 600000);
    await service.updateScreen(SCREEN, { playlist: { main: [blue], playConfig: { cfgImageShowTime: 600000 } } });
    const marks = await service.marks();
    const since = player.mark();
    await send('1');
    const fetched = await service.waitEvent({ since: marks.events, type: 'playlist.fetch', deviceId: device.id });
    assert.equal(fetched.screenId, SCREEN);
    await player.waitActive((a) => a.src.startsWith('http://127.0.0.1') && a.kind === 'picture', { since, what: 'the new picture' });
    await waitFor(async () => (await player.screenshot()).colorShare([0, 0, 255]) > 0.9, {
      timeoutMs: 30000,
      intervalMs: 300,
      what: 'the blue picture on screen',
    });
    await service.waitEvent({ since: marks.events, type: 'socket.connect', deviceId: device.id, what: 'the channel reconnected after the reload' });
  });

  it('"3" (the service unbound the device) returns to the binding view', async () => {
    const { service } = w.world;
    const marks = await service.marks();
    const since = player.mark();
    const answer = await service.api('POST', `/devices/${device.id}/unbind`, { notify: true });
    assert.equal(answer.notified, 1, 'the unbinding went out as command "3"');
    await player.waitPhase('binding', { since, timeoutMs: 60000 });
    const register = await service.waitEvent({ since: marks.events, type: 'device.register', deviceId: device.id });
    assert.equal(register.bound, false);
    assert.equal(register.deviceCode, device.code, 'the device keeps its code');
    await waitFor(() => player.readConfig().authToken === '', { timeoutMs: 10000, what: 'the token removed from config.json' });

    await bindAndPlay(player.mark());
  });

  it('"13" restarts the player, which registers again', async () => {
    const { service } = w.world;
    const marks = await service.marks();
    const since = player.mark();
    const pid = player.playerPid();
    await send('13');
    await player.waitRecord((r) => r.kind === 'load', { since, timeoutMs: START_MS, what: 'the page loaded by the new process' });
    const register = await service.waitEvent({ since: marks.events, type: 'device.register', deviceId: device.id, timeoutMs: START_MS });
    assert.equal(register.bound, true);
    await player.waitPhase('playing', { since, timeoutMs: START_MS });
    // The next command needs the new process's remote-control channel.
    await service.waitEvent({ since: marks.events, type: 'socket.connect', deviceId: device.id, timeoutMs: 60000 });
    assert.ok(player.running, 'the restarted player keeps running');
    recordFigure('restart keeps the pid (exec in place)', player.playerPid() === pid);
  });

  it('"10" ends the process with exit code 0', async () => {
    await send('10');
    const exit = await player.waitExit({ timeoutMs: 60000 });
    assert.deepEqual(exit, { code: 0, signal: null });
  });
});
