import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CIPHER_IV, CIPHER_KEY, boundDevice, registrationForm, startTestService } from './helpers.js';

/** Decrypts the way the player does: Base64 → AES-128-CBC/PKCS#7 with its build settings → UTF-8 → JSON. */
function playerDecrypt(text) {
  const decipher = crypto.createDecipheriv('aes-128-cbc', CIPHER_KEY, CIPHER_IV);
  const plain = Buffer.concat([decipher.update(Buffer.from(text.replace(/\s/g, ''), 'base64')), decipher.final()]);
  return JSON.parse(plain.toString('utf8'));
}

describe('device registration, binding and playlists', () => {
  let t;
  before(async () => {
    t = await startTestService();
  });
  after(() => t.cleanup());

  test('a new device registers, is bound on the binding page, logs in and fetches its playlist', async () => {
    const deviceId = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';
    const playlist = { main: [{ type: 2, url: 'pictures/a.png', resourceId: 7 }], playConfig: { cfgImageShowTime: 4000 } };
    await t.admin('POST', '/screens', { id: 'lobby', name: '大堂', playlist, playDirection: 2 });

    const first = await t.mapi('/client/initV2', registrationForm(deviceId));
    assert.equal(first.status, 200);
    assert.equal(first.json.code, 1);
    const code = first.json.params.deviceUniqueId;
    assert.match(code, /^[A-HJ-NP-Z2-9]{9}$/);
    assert.deepEqual(first.json.params, { deviceUniqueId: code, unbindDisable: false });

    // Same device again: same code, still no token.
    const again = await t.mapi('/client/initV2', registrationForm(deviceId, { clientVersion: '0.2.0' }));
    assert.equal(again.json.params.deviceUniqueId, code);
    assert.equal(again.json.params.authToken, undefined);

    const waiting = await t.mapi('/client/checkQrCodeBindState', { deviceCode: code, deviceId });
    assert.deepEqual([waiting.json.code, waiting.json.params], [1, '']);

    // The binding page shows the device and its button posts the binding.
    const page = await fetch(`${t.addresses.bindPage}?channelName=ORVANE&deviceCode=${code}`);
    const html = await page.text();
    assert.equal(page.status, 200);
    assert.match(html, /id="bind"/);
    assert.ok(html.includes(`${code.slice(0, 3)}-${code.slice(3, 6)}-${code.slice(6)}`));
    const bound = await fetch(t.addresses.bindPage, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ deviceCode: code, channelName: 'ORVANE', screenId: 'lobby' }).toString(),
    });
    assert.equal(bound.status, 200);
    assert.match(await bound.text(), /绑定成功/);

    const state = await t.mapi('/client/checkQrCodeBindState', { deviceCode: code, deviceId });
    assert.equal(state.json.code, 1);
    const token = state.json.params;
    assert.match(token, /^[0-9a-f]{32}$/);

    const login = await t.mapi('/client/login', { authToken: token, loginMode: 'WINDOWS', channelName: 'ORVANE', clientVersion: '0.2.0' });
    assert.equal(login.json.code, 1);

    const programs = await t.mapi('/client/getScreenProgramsEncrypt', { authToken: token, hwCode: token });
    assert.equal(programs.json.code, 1);
    assert.equal(typeof programs.json.params, 'string');
    assert.deepEqual(playerDecrypt(programs.json.params), playlist);

    // A later start of the bound device gets a token and the playlist with its registration.
    const restart = await t.mapi('/client/initV2', registrationForm(deviceId));
    const p = restart.json.params;
    assert.deepEqual(Object.keys(p).sort(), ['authToken', 'deviceUniqueId', 'programs', 'unbindDisable']);
    assert.equal(p.deviceUniqueId, code);
    assert.deepEqual(playerDecrypt(p.programs), playlist);
    // Both tokens work: a player may still hold the earlier one.
    for (const authToken of [token, p.authToken]) {
      assert.equal((await t.mapi('/client/getScreenInfoFromClient', { authToken })).json.params.playDirection, 2);
    }

    const events = (await t.admin('GET', `/events?deviceId=${deviceId}`)).json.events.map((e) => e.type);
    for (const type of ['device.register', 'device.bind', 'device.bindState', 'device.login', 'playlist.fetch']) {
      assert.ok(events.includes(type), `${type} missing from ${events}`);
    }
  });

  test('a device code is only answered together with its own device id', async () => {
    const mine = await t.mapi('/client/initV2', registrationForm('device-x'));
    await t.mapi('/client/initV2', registrationForm('device-y'));
    const code = mine.json.params.deviceUniqueId;
    await t.admin('POST', `/devices/${code}/bind`, {});
    for (const [deviceCode, deviceId] of [[code, 'device-y'], [code, 'no-such-device'], ['', 'device-x']]) {
      const res = await t.mapi('/client/checkQrCodeBindState', { deviceCode, deviceId });
      assert.equal(res.json.code, 0, `${deviceCode}/${deviceId}`);
      assert.equal(res.json.params, undefined);
      assert.equal(typeof res.json.msg, 'string');
    }
  });

  test('every token call refuses an unknown or revoked token with a failure envelope', async () => {
    const calls = [
      ['/client/login', { loginMode: 'WINDOWS', channelName: 'ORVANE', clientVersion: '0.1.0' }],
      ['/client/unbindByToken', {}],
      ['/client/getScreenProgramsEncrypt', { hwCode: 'x' }],
      ['/client/getScreenInfoFromClient', {}],
      ['/client/updateResolution', { width: '1920', height: '1080' }],
      ['/syncplay/updateHost', { host: '10.0.0.2:9000' }],
      ['/syncplay/getMasterHost', {}],
    ];
    const device = await boundDevice(t);
    await t.admin('POST', `/devices/${device.code}/unbind`, {});
    for (const authToken of ['', 'not-a-token', device.token]) {
      for (const [p, fields] of calls) {
        const res = await t.mapi(p, { authToken, ...fields });
        assert.equal(res.status, 200, p);
        assert.equal(res.json.code, 0, `${p} with ${authToken || 'no token'}`);
        assert.equal(res.json.msg, '设备令牌无效，请重新绑定');
      }
    }
  });

  test('screen orientation, resolution and the wall master host', async () => {
    await t.admin('POST', '/screens', { id: 'w1', wall: 'hall' });
    await t.admin('POST', '/screens', { id: 'w2', wall: 'hall' });
    await t.admin('POST', '/screens', { id: 'solo', playDirection: null });
    const master = await boundDevice(t, { screenId: 'w1' });
    const slave = await boundDevice(t, { screenId: 'w2' });
    const solo = await boundDevice(t, { screenId: 'solo' });

    const info = await t.mapi('/client/getScreenInfoFromClient', { authToken: solo.token });
    assert.equal(info.json.code, 1);
    assert.equal('playDirection' in info.json.params, false, 'no orientation set → no playDirection');
    await t.admin('PUT', '/screens/solo', { playDirection: 3 });
    assert.equal((await t.mapi('/client/getScreenInfoFromClient', { authToken: solo.token })).json.params.playDirection, 3);

    const resolution = await t.mapi('/client/updateResolution', { authToken: solo.token, width: '1080', height: '1920' });
    assert.deepEqual(resolution.json, { code: 1, msg: 'success' });
    assert.deepEqual((await t.admin('GET', `/devices/${solo.code}`)).json.resolution.width, 1080);
    for (const [width, height] of [['', '1080'], ['-1', '10'], ['1.5', '2'], ['4294967296', '1']]) {
      const bad = await t.mapi('/client/updateResolution', { authToken: solo.token, width, height });
      assert.equal(bad.json.code, 0, `${width}×${height}`);
    }

    // Before the master publishes, the host is an empty text; the wall shares it, other screens do not.
    assert.deepEqual((await t.mapi('/syncplay/getMasterHost', { authToken: slave.token })).json.params, { host: '' });
    assert.equal((await t.mapi('/syncplay/updateHost', { authToken: master.token, host: '192.168.1.20:47100' })).json.code, 1);
    assert.deepEqual((await t.mapi('/syncplay/getMasterHost', { authToken: slave.token })).json.params, { host: '192.168.1.20:47100' });
    assert.deepEqual((await t.mapi('/syncplay/getMasterHost', { authToken: solo.token })).json.params, { host: '' });
  });

  test('unbinding by token, and a screen that forbids it', async () => {
    await t.admin('POST', '/screens', { id: 'locked', unbindDisable: true });
    const locked = await boundDevice(t, { screenId: 'locked' });
    const reg = await t.mapi('/client/initV2', registrationForm(locked.deviceId));
    assert.equal(reg.json.params.unbindDisable, true);
    const refused = await t.mapi('/client/unbindByToken', { authToken: locked.token });
    assert.equal(refused.json.code, 0);
    assert.equal(refused.json.msg, '当前屏幕不允许客户端解绑，请与管理员联系');

    const free = await boundDevice(t);
    assert.deepEqual((await t.mapi('/client/unbindByToken', { authToken: free.token })).json, { code: 1, msg: 'success' });
    const after = await t.mapi('/client/checkQrCodeBindState', { deviceCode: free.code, deviceId: free.deviceId });
    assert.equal(after.json.params, '', 'unbound again');
    assert.equal((await t.mapi('/client/login', { authToken: free.token })).json.code, 0);
  });

  test('requests outside the API contract get clear failures', async () => {
    const cases = [
      ['unknown path', () => t.mapi('/client/nothing', {}), 404],
      ['GET instead of POST', () => fetch(`${t.addresses.apiHost}/client/login`).then(async (r) => ({ status: r.status, json: await r.json() })), 405],
      ['JSON instead of a form', () => fetch(`${t.addresses.apiHost}/client/login`, {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}',
      }).then(async (r) => ({ status: r.status, json: await r.json() })), 415],
    ];
    for (const [name, call, status] of cases) {
      const res = await call();
      assert.equal(res.status, status, name);
      assert.notEqual(res.json.code, 1, name);
      assert.equal(typeof res.json.msg, 'string', name);
    }
    const missing = await t.mapi('/client/initV2', registrationForm('   '));
    assert.deepEqual(missing.json, { code: 0, msg: '缺少参数 deviceId' });
    const tooBig = await t.mapi('/client/initV2', registrationForm('x'.repeat(300 * 1024)));
    assert.equal(tooBig.status, 413);
  });

  test('the binding page refuses unknown devices and screens and escapes what it shows', async () => {
    const unknown = await fetch(`${t.addresses.bindPage}?deviceCode=${encodeURIComponent('<b>ZZZ</b>')}`);
    assert.equal(unknown.status, 404);
    assert.ok(!(await unknown.text()).includes('<b>ZZZ'));
    assert.equal((await fetch(t.addresses.bindPage)).status, 400);

    const reg = await t.mapi('/client/initV2', registrationForm('page-device', { osBrand: '<script>x</script>' }));
    const code = reg.json.params.deviceUniqueId;
    const html = await (await fetch(`${t.addresses.bindPage}?deviceCode=${code}&channelName=${encodeURIComponent('"><i>')}`)).text();
    assert.ok(!html.includes('<script>x'));
    assert.ok(!html.includes('"><i>'));
    const post = (screenId) => fetch(t.addresses.bindPage, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ deviceCode: code, screenId }).toString(),
    });
    assert.equal((await post('no-such-screen')).status, 404);
    assert.equal((await t.admin('GET', `/devices/${code}`)).json.bound, false);
    assert.equal((await post('__new__')).status, 200, 'a new screen is made for the device');
    assert.equal((await t.admin('GET', `/devices/${code}`)).json.bound, true);
  });
});

test('bindings survive a restart and tokens are never stored in the clear', async () => {
  const first = await startTestService();
  const device = await boundDevice(first);
  await first.service.stop();
  const stateText = fs.readFileSync(path.join(first.dataDir, 'state.json'), 'utf8');
  assert.ok(!stateText.includes(device.token));
  const eventsText = fs.readFileSync(path.join(first.dataDir, 'events.jsonl'), 'utf8');
  assert.ok(!eventsText.includes(device.token));

  const second = await startTestService({ dataDir: first.dataDir });
  try {
    const reg = await second.mapi('/client/initV2', registrationForm(device.deviceId));
    assert.equal(reg.json.params.deviceUniqueId, device.code);
    assert.equal((await second.mapi('/client/login', { authToken: device.token })).json.code, 1);
  } finally {
    await second.cleanup();
    fs.rmSync(first.root, { recursive: true, force: true });
  }
});

test('a cipher key from the environment must be 16 bytes', async () => {
  const { playlistCipherSettings } = await import('../src/config.js');
  assert.deepEqual(playlistCipherSettings({}).key, CIPHER_KEY);
  assert.deepEqual(playlistCipherSettings({ PLAYER_PLAYLIST_KEY: 'abcdefghijklmnop' }).key, Buffer.from('abcdefghijklmnop'));
  assert.throws(() => playlistCipherSettings({ PLAYER_PLAYLIST_IV: 'short' }), /PLAYER_PLAYLIST_IV must be exactly 16 bytes/);
});
