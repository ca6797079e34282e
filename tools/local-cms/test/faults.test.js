import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { rawRequest, registrationForm, startTestService } from './helpers.js';

const CONTENT = Buffer.alloc(200000, 7);

describe('fault knobs', () => {
  let t;
  before(async () => {
    t = await startTestService();
    fs.writeFileSync(path.join(t.mediaDir, 'big.bin'), CONTENT);
  });
  afterEach(async () => {
    await t.admin('DELETE', '/faults');
  });
  after(() => t.cleanup());

  const addRule = async (rule) => {
    const res = await t.admin('POST', '/faults', rule);
    assert.equal(res.status, 200, JSON.stringify(res.json));
    return res.json;
  };

  test('cutAfterBytes closes the connection after that many body bytes, on media and on /mapi', async () => {
    await addRule({ path: '/media/big.bin', cutAfterBytes: 1234 });
    const media = await rawRequest(t.addresses.port, '/media/big.bin');
    assert.equal(media.status, 200);
    assert.equal(media.headers['content-length'], '200000');
    assert.equal(media.body.length, 1234);

    await addRule({ path: '/mapi/*', cutAfterBytes: 5 });
    await assert.rejects(t.mapi('/client/initV2', registrationForm('cut-device')));
  });

  test('cutAfterBytes applies to the rest of a range as well', async () => {
    await addRule({ path: '/media/big.bin', cutAfterBytes: 10 });
    const res = await rawRequest(t.addresses.port, '/media/big.bin', { Range: 'bytes=1000-' });
    assert.equal(res.status, 206);
    assert.equal(res.headers['content-range'], 'bytes 1000-199999/200000');
    assert.equal(res.body.length, 10);
  });

  test('contentLength declares a wrong length and closes after the real body', async () => {
    await addRule({ path: '/media/big.bin', contentLength: 300000 });
    const longer = await rawRequest(t.addresses.port, '/media/big.bin');
    assert.equal(longer.headers['content-length'], '300000');
    assert.equal(longer.body.length, CONTENT.length);
    assert.equal(longer.headers.connection, 'close');
  });

  test('ignoreRange answers a range request with 200 and the whole file', async () => {
    await addRule({ path: '/media/*', ignoreRange: true });
    const res = await fetch(`${t.addresses.cdnHost}big.bin`, { headers: { range: 'bytes=100-' } });
    assert.equal(res.status, 200);
    assert.equal((await res.arrayBuffer()).byteLength, CONTENT.length);
  });

  test('status answers with an error status; times limits how often', async () => {
    const rule = await addRule({ path: '/mapi/client/initV2', status: 502, times: 2 });
    for (let i = 0; i < 2; i += 1) {
      assert.equal((await t.mapi('/client/initV2', registrationForm('status-device'))).status, 502);
    }
    assert.equal((await t.mapi('/client/initV2', registrationForm('status-device'))).json.code, 1);
    const { json } = await t.admin('GET', '/faults');
    assert.ok(!json.rules.some((r) => r.id === rule.id), 'the rule is gone once used up');
    // Other paths were never affected.
    assert.equal((await fetch(`${t.addresses.cdnHost}big.bin`, { method: 'HEAD' })).status, 200);
  });

  test('drop closes the connection without an answer', async () => {
    await addRule({ path: '/media/big.bin', drop: true, method: 'GET' });
    const res = await rawRequest(t.addresses.port, '/media/big.bin');
    assert.equal(res.status, null);
    assert.equal(res.body.length, 0);
    assert.equal((await fetch(`${t.addresses.cdnHost}big.bin`, { method: 'HEAD' })).status, 200, 'method filter');
  });

  test('delayMs holds the answer back while other requests are served', async () => {
    const mark = (await t.admin('GET', '/requests')).json.last;
    const rule = await addRule({ path: '/media/big.bin', delayMs: 60000 });
    let answered = false;
    const req = http.get(`${t.addresses.cdnHost}big.bin`, (res) => {
      answered = true;
      res.resume();
    });
    req.on('error', () => {});
    // Wait until the service has taken the delayed request (the rule counts it).
    for (;;) {
      const { json } = await t.admin('GET', '/faults');
      if (json.rules.find((r) => r.id === rule.id)?.hits === 1) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const other = await t.mapi('/client/initV2', registrationForm('delay-device'));
    assert.equal(other.json.code, 1);
    assert.equal(answered, false);
    req.destroy();
    const { json } = await t.admin('GET', `/requests?path=/media/big.bin&since=${mark}&wait=10000`);
    const entry = json.requests[0];
    assert.deepEqual([entry.status, entry.complete, entry.fault], [null, false, rule.id]);
  });

  test('down "error" fails every /mapi call with 503 and leaves media alone', async () => {
    await t.admin('PUT', '/faults/down', { mode: 'error' });
    const res = await t.mapi('/client/initV2', registrationForm('down-device'));
    assert.equal(res.status, 503);
    assert.equal((await fetch(`${t.addresses.cdnHost}big.bin`, { method: 'HEAD' })).status, 200);
  });

  test('down "refuse" closes the public listener; the admin API stays and brings it back', async () => {
    await t.admin('PUT', '/faults/down', { mode: 'refuse' });
    await assert.rejects(fetch(`${t.addresses.apiHost}/client/initV2`, { method: 'POST' }), (err) => {
      assert.equal(err.cause?.code, 'ECONNREFUSED');
      return true;
    });
    assert.equal((await t.admin('GET', '/faults')).json.down, 'refuse');
    await t.admin('PUT', '/faults/down', { mode: false });
    assert.equal((await t.mapi('/client/initV2', registrationForm('back-device'))).json.code, 1);
  });

  test('rules that make no sense are refused', async () => {
    const bad = [
      {},
      { path: 'media/x', status: 500 },
      { path: '/x' },
      { path: '/x', status: 42 },
      { path: '/x', cutAfterBytes: -1 },
      { path: '/x', delayMs: 'soon' },
      { path: '/x', drop: 'yes' },
      { path: '/x', status: 500, colour: 'red' },
    ];
    for (const rule of bad) {
      const res = await t.admin('POST', '/faults', rule);
      assert.equal(res.status, 400, JSON.stringify(rule));
      assert.equal(typeof res.json.error, 'string');
    }
    assert.equal((await t.admin('PUT', '/faults/down', { mode: 'sideways' })).status, 400);
    assert.deepEqual((await t.admin('GET', '/faults')).json, { down: false, rules: [] });
  });
});
