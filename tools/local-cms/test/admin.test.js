import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { boundDevice, registrationForm, startTestService, tempDir } from './helpers.js';

describe('admin API', () => {
  let t;
  before(async () => {
    t = await startTestService();
  });
  after(() => t.cleanup());

  test('changes must come as JSON, so a web page of another origin cannot post them', async () => {
    const base = t.addresses.adminApi;
    const form = await fetch(`${base}/reset`, {
      method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: 'a=1',
    });
    assert.equal(form.status, 415);
    const plain = await fetch(`${base}/screens`, { method: 'POST', headers: { 'content-type': 'text/plain' }, body: '{}' });
    assert.equal(plain.status, 415);
    const noType = await fetch(`${base}/reset`, { method: 'POST' });
    assert.equal(noType.status, 415);
    assert.equal((await fetch(`${base}/screens`)).headers.get('access-control-allow-origin'), null);
  });

  test('bad requests get a status and an error text, and change nothing', async () => {
    const cases = [
      ['GET', '/nothing', undefined, 404],
      ['DELETE', '/devices', undefined, 405],
      ['POST', '/screens', { id: '../x' }, 400],
      ['POST', '/screens', { name: 'a', orientation: 2 }, 400],
      ['POST', '/screens', { playDirection: 1.5 }, 400],
      ['PUT', '/screens/none', { name: 'x' }, 404],
      ['POST', '/devices/UNKNOWN/bind', {}, 404],
      ['POST', '/walls', { name: 'w', count: 2, screens: ['a'] }, 400],
      ['POST', '/walls', { name: 'w', count: 2 }, 400], // no demo content and no programmes
      ['GET', '/events?since=abc', undefined, 400],
    ];
    const before = (await t.admin('GET', '/screens')).json;
    for (const [method, p, body, status] of cases) {
      const res = await t.admin(method, p, body);
      assert.equal(res.status, status, `${method} ${p}`);
      assert.equal(typeof res.json.error, 'string', `${method} ${p}`);
    }
    const raw = await fetch(`${t.addresses.adminApi}/screens`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{oops' });
    assert.equal(raw.status, 400);
    assert.deepEqual((await t.admin('GET', '/screens')).json, before);
  });

  test('a screen update is all or nothing, and reload=1 tells the bound players', async () => {
    await t.admin('POST', '/screens', { id: 'shop', name: 'Shop', playlist: { main: [] } });
    const bad = await t.admin('PUT', '/screens/shop', { name: 'Renamed', playDirection: 'up' });
    assert.equal(bad.status, 400);
    assert.equal((await t.admin('GET', '/screens/shop')).json.name, 'Shop');
    const ok = await t.admin('PUT', '/screens/shop?reload=1', { name: 'Renamed', playlist: [1, 2], playDirection: 4 });
    assert.equal(ok.status, 200);
    assert.deepEqual([ok.json.name, ok.json.playlist, ok.json.playDirection, ok.json.reloaded], ['Renamed', [1, 2], 4, 0]);
    assert.deepEqual((await t.admin('GET', '/screens/shop/playlist')).json, [1, 2]);
  });

  test('a screen with bound devices cannot be deleted', async () => {
    await t.admin('POST', '/screens', { id: 'busy' });
    const device = await boundDevice(t, { screenId: 'busy' });
    assert.equal((await t.admin('DELETE', '/screens/busy')).status, 409);
    await t.admin('POST', `/devices/${device.deviceId}/unbind`, {});
    assert.equal((await t.admin('DELETE', '/screens/busy')).status, 200);
  });

  test('a waiting event read returns as soon as a matching event arrives', async () => {
    const { last } = (await t.admin('GET', '/events')).json;
    const waiting = t.admin('GET', `/events?since=${last}&type=device.register&wait=30000`);
    await t.mapi('/client/initV2', registrationForm('waited-device'));
    const { json } = await waiting;
    assert.equal(json.events.length, 1);
    assert.equal(json.events[0].deviceId, 'waited-device');
    assert.equal(json.next, json.events[0].seq);
    assert.ok(json.events[0].seq > last);
  });

  test('the request log records each public request', async () => {
    const { last } = (await t.admin('GET', '/requests')).json;
    await t.mapi('/client/initV2', registrationForm('logged-device'));
    await fetch(`${t.addresses.cdnHost}nothing.mp4`, { headers: { range: 'bytes=0-' } });
    const { json } = await t.admin('GET', `/requests?since=${last}&wait=5000`);
    let entries = json.requests;
    if (entries.length < 2) entries = entries.concat((await t.admin('GET', `/requests?since=${json.next}&wait=5000`)).json.requests);
    assert.deepEqual(entries.map((r) => [r.method, r.path, r.status, r.range]), [
      ['POST', '/mapi/client/initV2', 200, null],
      ['GET', '/media/nothing.mp4', 404, 'bytes=0-'],
    ]);
  });

  test('reset forgets devices, screens, logs and faults', async () => {
    await boundDevice(t);
    await t.admin('POST', '/faults', { path: '/mapi/*', status: 500 });
    const res = await t.admin('POST', '/reset');
    assert.equal(res.status, 200);
    const state = (await t.admin('GET', '/state')).json;
    assert.deepEqual([state.devices, state.screens, state.faults], [[], [], { down: false, rules: [] }]);
    assert.deepEqual((await t.admin('GET', '/events')).json.events.map((e) => e.type), ['service.reset']);
    assert.equal((await t.mapi('/client/initV2', registrationForm('after-reset'))).json.code, 1);
  });

  test('the admin page and its script are served', async () => {
    const page = await fetch(t.addresses.adminPage);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /<script type="module" src="\/admin.js">/);
    const script = await fetch(`${t.addresses.adminPage}admin.js`);
    assert.match(script.headers.get('content-type'), /javascript/);
  });
});

test('the command line prints its addresses as one JSON line and stops on SIGTERM', async () => {
  const root = tempDir();
  const server = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'server.js');
  const child = spawn(process.execPath, [server, '--port', '0', '--data', path.join(root, 'data'), '--media', path.join(root, 'media')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    const [line] = await Promise.race([
      readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]().next().then((r) => [r.value]),
      new Promise((_, reject) => child.once('exit', (code) => reject(new Error(`exited with ${code}`)))),
    ]);
    const ready = JSON.parse(line);
    assert.equal(ready.event, 'ready');
    assert.match(ready.apiHost, /^http:\/\/127\.0\.0\.1:\d+\/mapi$/);
    assert.equal(ready.socketIoHost, `http://127.0.0.1:${ready.port}`);
    assert.equal(ready.cdnHost, `http://127.0.0.1:${ready.port}/media/`);
    assert.match(ready.adminApi, /^http:\/\/127\.0\.0\.1:\d+\/api$/);
    const reg = await fetch(`${ready.apiHost}/client/initV2`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams(registrationForm('cli-device')).toString(),
    });
    assert.equal((await reg.json()).code, 1);
    const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    child.kill('SIGTERM');
    assert.equal(await exited, 0);
  } finally {
    child.kill('SIGKILL');
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('the command line refuses bad options', async () => {
  const server = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'server.js');
  for (const args of [['--port', 'eighty'], ['--bogus']]) {
    const child = spawn(process.execPath, [server, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (c) => { stderr += c; });
    const code = await new Promise((resolve) => child.once('exit', resolve));
    assert.equal(code, 2, args.join(' '));
    assert.match(stderr, /usage:/);
  }
});
