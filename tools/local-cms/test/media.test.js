import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { parseRange } from '../src/media.js';
import { rawRequest, startTestService } from './helpers.js';

const CONTENT = Buffer.from(Array.from({ length: 1000 }, (_, i) => i % 251));

describe('media host', () => {
  let t;
  let url;
  before(async () => {
    t = await startTestService();
    fs.mkdirSync(path.join(t.mediaDir, 'videos'), { recursive: true });
    fs.writeFileSync(path.join(t.mediaDir, 'videos', 'clip one.mp4'), CONTENT);
    fs.writeFileSync(path.join(t.root, 'secret.txt'), 'outside the media folder');
    fs.symlinkSync(path.join(t.root, 'secret.txt'), path.join(t.mediaDir, 'link.txt'));
    url = `${t.addresses.cdnHost}videos/clip%20one.mp4`;
  });
  after(() => t.cleanup());

  test('answers ranges with 206 and the exact bytes', async () => {
    const cases = [
      ['bytes=0-9', 0, 9],
      ['bytes=990-', 990, 999],
      ['bytes=-5', 995, 999],
      ['bytes=500-5000', 500, 999],
      ['bytes=999-999', 999, 999],
    ];
    for (const [range, start, end] of cases) {
      const res = await fetch(url, { headers: { range } });
      assert.equal(res.status, 206, range);
      assert.equal(res.headers.get('content-range'), `bytes ${start}-${end}/1000`, range);
      assert.equal(res.headers.get('content-length'), String(end - start + 1), range);
      assert.deepEqual(Buffer.from(await res.arrayBuffer()), CONTENT.subarray(start, end + 1), range);
    }
  });

  test('sends the whole file for no range or one it does not serve, and 416 beyond the end', async () => {
    for (const range of [undefined, 'bytes=0-1,5-6', 'items=0-1', 'bytes=9-2']) {
      const res = await fetch(url, { headers: range ? { range } : {} });
      assert.equal(res.status, 200, String(range));
      assert.equal(res.headers.get('accept-ranges'), 'bytes');
      assert.equal(res.headers.get('content-type'), 'video/mp4');
      assert.deepEqual(Buffer.from(await res.arrayBuffer()), CONTENT, String(range));
    }
    for (const range of ['bytes=1000-', 'bytes=5000-6000', 'bytes=-0']) {
      const res = await fetch(url, { headers: { range } });
      assert.equal(res.status, 416, range);
      assert.equal(res.headers.get('content-range'), 'bytes */1000');
    }
    const head = await fetch(url, { method: 'HEAD' });
    assert.equal(head.headers.get('content-length'), '1000');
  });

  test('an If-Range that no longer matches turns the range into the whole file', async () => {
    const etag = (await fetch(url, { method: 'HEAD' })).headers.get('etag');
    assert.equal((await fetch(url, { headers: { range: 'bytes=0-9', 'if-range': etag } })).status, 206);
    assert.equal((await fetch(url, { headers: { range: 'bytes=0-9', 'if-range': '"stale"' } })).status, 200);
  });

  test('lets the web view read media from another origin', async () => {
    const res = await fetch(url, { headers: { origin: 'app://player', range: 'bytes=0-1' } });
    assert.equal(res.headers.get('access-control-allow-origin'), '*');
    assert.match(res.headers.get('access-control-expose-headers'), /Content-Range/);
    const preflight = await fetch(url, {
      method: 'OPTIONS',
      headers: { origin: 'app://player', 'access-control-request-method': 'GET', 'access-control-request-headers': 'range' },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers.get('access-control-allow-headers'), 'range');
  });

  test('never serves anything outside the media folder', async () => {
    const attempts = [
      '/media/../secret.txt',
      '/media/%2e%2e/secret.txt',
      '/media/videos/..%2f..%2fsecret.txt',
      '/media/..%5csecret.txt',
      '/media/link.txt',
      `/media/${encodeURIComponent(path.join(t.root, 'secret.txt'))}`,
      '/media//etc/passwd',
      '/media/videos',
      '/media/',
    ];
    for (const attempt of attempts) {
      const res = await rawRequest(t.addresses.port, attempt);
      assert.ok([400, 404].includes(res.status), `${attempt} → ${res.status}`);
      assert.ok(!res.body.toString().includes('outside the media folder'), attempt);
      assert.ok(!res.body.toString().includes('root:'), attempt);
    }
    assert.equal((await rawRequest(t.addresses.port, '/media/%E0%A4%A')).status, 400);
  });

  test('records every media request with its range in the event log', async () => {
    const { json: before } = await t.admin('GET', '/events?type=media.request');
    await (await fetch(url, { headers: { range: 'bytes=100-199' } })).arrayBuffer();
    await (await fetch(`${t.addresses.cdnHost}missing.png`)).arrayBuffer();
    const { json } = await t.admin('GET', `/events?type=media.request&since=${before.last}&wait=5000`);
    const events = json.events;
    // The close of the second response may be recorded a moment later.
    if (events.length < 2) events.push(...(await t.admin('GET', `/events?type=media.request&since=${json.next}&wait=5000`)).json.events);
    const [ranged, missing] = events;
    assert.equal(ranged.path, '/media/videos/clip%20one.mp4');
    assert.deepEqual([ranged.range, ranged.status, ranged.start, ranged.end, ranged.bytes, ranged.complete], ['bytes=100-199', 206, 100, 199, 100, true]);
    assert.deepEqual([missing.status, missing.range], [404, null]);
  });
});

test('parseRange', () => {
  const cases = [
    [undefined, 10, null],
    ['bytes=0-0', 10, { start: 0, end: 0 }],
    ['bytes=3-', 10, { start: 3, end: 9 }],
    ['bytes=-20', 10, { start: 0, end: 9 }],
    ['bytes=10-', 10, 'unsatisfiable'],
    ['bytes=0-', 0, 'unsatisfiable'],
    ['bytes=-', 10, null],
    ['bytes=5-2', 10, null],
    ['bytes=1-2, 4-5', 10, null],
  ];
  for (const [header, size, expected] of cases) assert.deepEqual(parseRange(header, size), expected, `${header}/${size}`);
});
