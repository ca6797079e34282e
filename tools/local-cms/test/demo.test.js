import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ensureDemoContent } from '../src/demo.js';
import { CIPHER_IV, CIPHER_KEY, registrationForm, startTestService } from './helpers.js';

const SMALL = { width: 160, height: 90, seconds: 1, hlsSeconds: 4 };

function decrypt(text) {
  const decipher = crypto.createDecipheriv('aes-128-cbc', CIPHER_KEY, CIPHER_IV);
  return JSON.parse(Buffer.concat([decipher.update(Buffer.from(text, 'base64')), decipher.final()]).toString('utf8'));
}

const sha256 = (buffer) => crypto.createHash('sha256').update(buffer).digest('hex');

describe('demo content and the demo screen', () => {
  let t;
  before(async () => {
    t = await startTestService({ demo: true, demoShape: SMALL });
  });
  after(() => t.cleanup());

  test('the media are what the player needs: H.264 + AAC in MP4, HLS with its segments, pictures', () => {
    const demo = path.join(t.mediaDir, 'demo');
    const streams = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name', '-of', 'csv=p=0',
      path.join(demo, 'clip.mp4')]).toString().trim().split('\n');
    assert.deepEqual(streams.sort(), ['aac', 'h264']);
    const m3u8 = fs.readFileSync(path.join(demo, 'hls', 'index.m3u8'), 'utf8');
    assert.match(m3u8, /#EXT-X-ENDLIST/);
    const segments = m3u8.split('\n').filter((l) => l && !l.startsWith('#'));
    assert.ok(segments.length >= 2);
    for (const s of segments) assert.ok(fs.statSync(path.join(demo, 'hls', s)).size > 0, s);
    assert.deepEqual(fs.readFileSync(path.join(demo, 'picture-1.png')).subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([...fs.readFileSync(path.join(demo, 'picture-2.jpg')).subarray(0, 2)], [0xff, 0xd8]);
  });

  test('a device bound to the demo screen gets a playlist whose media the host serves with matching digests', async () => {
    const deviceId = 'demo-device';
    const code = (await t.mapi('/client/initV2', registrationForm(deviceId))).json.params.deviceUniqueId;
    assert.equal(t.addresses.demoScreenId, 'demo');
    await t.admin('POST', `/devices/${code}/bind`, { screenId: 'demo' });
    const reg = await t.mapi('/client/initV2', registrationForm(deviceId));
    const playlist = decrypt(reg.json.params.programs);

    assert.deepEqual(playlist.main.map((i) => i.type), [1, 2, 1, 2, 3]);
    assert.equal(playlist.float.type, 4);
    assert.equal(playlist.marquee.type, 5);
    assert.ok(playlist.marquee.text.length > 0);
    const ids = playlist.main.map((i) => i.resourceId ?? i.websiteId);
    assert.equal(new Set(ids).size, ids.length, 'every item reports a distinct id');

    const cached = [...playlist.main, playlist.float].filter((i) => i.type === 2 || i.type === 4 || (i.type === 1 && !i.url.endsWith('.m3u8')));
    assert.equal(cached.length, 4);
    for (const item of [...playlist.main, playlist.float]) {
      assert.ok(item.url.startsWith(t.addresses.cdnHost), item.url);
      const res = await fetch(item.url);
      assert.equal(res.status, 200, item.url);
      const body = Buffer.from(await res.arrayBuffer());
      if (cached.includes(item)) assert.equal(item.expectedSha256, sha256(body), item.url);
    }
  });

  test('a wall made from the demo programmes names one master', async () => {
    const res = await t.admin('POST', '/walls', { name: 'wall', count: 3 });
    assert.equal(res.status, 200, JSON.stringify(res.json));
    const infos = res.json.screens.map((s) => s.playlist.syncPlayInfo);
    assert.deepEqual(infos.map((i) => [i.isMaster, i.screenCount]), [[true, 3], [false, 3], [false, 3]]);
    assert.ok(infos.every((i) => i.programs.length === 4 && i.programs[0].type === 1));
    assert.deepEqual(res.json.screens.map((s) => s.wall), ['wall', 'wall', 'wall']);
  });

  test('demo content is made once and then reused; without ffmpeg a missing demo is a clear error', async () => {
    const clip = path.join(t.mediaDir, 'demo', 'clip.mp4');
    const mtime = fs.statSync(clip).mtimeMs;
    assert.deepEqual(await ensureDemoContent(t.mediaDir, { ffmpeg: '/nonexistent/ffmpeg' }), t.service.manifest);
    assert.equal(fs.statSync(clip).mtimeMs, mtime);
    assert.deepEqual(fs.readdirSync(t.mediaDir), ['demo'], 'no work folders left behind');

    const empty = path.join(t.root, 'empty');
    await assert.rejects(ensureDemoContent(empty, { shape: SMALL, ffmpeg: '/nonexistent/ffmpeg' }), /ffmpeg/);
    assert.deepEqual(fs.readdirSync(empty), [], 'nothing half-made stays');
  });
});
