// Test media, made with ffmpeg once per machine and reused: solid-colour
// pictures that a screenshot can tell apart, a picture split in two colours
// (for rotation), a short H.264 + AAC clip, and two files that only pretend
// to be media. The folder is served by the local service under /media/.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { run } from './proc.js';

const VERSION = 1;
export const MEDIA_FOLDER = 'e2e';

const SIZE = '640x360';

function jobs() {
  const common = ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y'];
  const still = (name, filter) => [...common, '-f', 'lavfi', '-i', filter, '-frames:v', '1', name];
  return [
    still('red.png', `color=c=0xFF0000:s=${SIZE}`),
    still('green.png', `color=c=0x00FF00:s=${SIZE}`),
    still('blue.png', `color=c=0x0000FF:s=${SIZE}`),
    still('magenta.jpg', `color=c=0xFF00FF:s=${SIZE}`),
    still('float.png', 'color=c=0xFFFF00:s=160x160'),
    [...common, '-f', 'lavfi', '-i', 'color=c=0xFF0000:s=320x360', '-f', 'lavfi', '-i', 'color=c=0x00FF00:s=320x360',
      '-filter_complex', '[0:v][1:v]hstack=inputs=2', '-frames:v', '1', 'split.png'],
    // A cyan clip with a moving box: bright everywhere, so a black frame stands out.
    [...common, '-f', 'lavfi', '-i', `color=c=0x00FFFF:s=${SIZE}:r=25:d=4`,
      '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=4',
      '-vf', "drawbox=x='mod(t*160,600)':y=140:w=40:h=80:color=0x0000FF:t=fill",
      '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '30', '-pix_fmt', 'yuv420p', '-profile:v', 'main',
      '-g', '25', '-c:a', 'aac', '-b:a', '64k', '-ac', '2', '-ar', '48000', '-shortest', '-movflags', '+faststart',
      'clip.mp4'],
  ];
}

async function sha256(file) {
  const hash = crypto.createHash('sha256');
  for await (const chunk of fs.createReadStream(file)) hash.update(chunk);
  return hash.digest('hex');
}

function readManifest(dir) {
  try {
    const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
    return manifest.version === VERSION ? manifest : null;
  } catch {
    return null;
  }
}

/**
 * Makes sure the test media exist and returns {mediaDir, files: {name: {size, sha256}}}.
 * `mediaDir` is the folder to serve; the files are in its subfolder "e2e".
 */
export async function ensureTestMedia() {
  const mediaDir = process.env.E2E_MEDIA_DIR || path.join(os.tmpdir(), `desktop-player-e2e-media-v${VERSION}`);
  const target = path.join(mediaDir, MEDIA_FOLDER);
  const existing = readManifest(target);
  if (existing) return { mediaDir, files: existing.files };

  fs.mkdirSync(mediaDir, { recursive: true });
  const work = fs.mkdtempSync(path.join(mediaDir, '.work-'));
  try {
    for (const args of jobs()) {
      const result = await run('ffmpeg', args, { timeoutMs: 120000, env: process.env, cwd: work });
      if (result.code !== 0) throw new Error(`ffmpeg ${args.join(' ')}: ${result.stderr}`);
    }
    fs.writeFileSync(path.join(work, 'broken.png'), 'this file is not a picture\n'.repeat(64));
    fs.writeFileSync(path.join(work, 'broken.mp4'), crypto.randomBytes(64 * 1024));
    const files = {};
    for (const name of fs.readdirSync(work).sort()) {
      const file = path.join(work, name);
      files[name] = { size: fs.statSync(file).size, sha256: await sha256(file) };
    }
    fs.writeFileSync(path.join(work, 'manifest.json'), JSON.stringify({ version: VERSION, files }, null, 2));
    fs.rmSync(target, { recursive: true, force: true });
    try {
      fs.renameSync(work, target);
    } catch (error) {
      const winner = readManifest(target);
      if (!winner) throw error;
      return { mediaDir, files: winner.files };
    }
    return { mediaDir, files };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

/** Playlist items for the test media; `cdn` is the service's media address ending in "/". */
export function mediaItems(cdn, files) {
  const url = (name) => `${cdn}${MEDIA_FOLDER}/${name}`;
  const sha = (name) => files[name].sha256;
  const picture = (name, resourceId, showTime = 4000) => ({
    type: 2, listType: 1, url: url(name), resourceId, showTime, expectedSha256: sha(name),
  });
  return {
    url,
    picture,
    video: (name, resourceId) => ({ type: 1, listType: 1, url: url(name), resourceId, showTime: 0, expectedSha256: sha(name) }),
    float: (name, resourceId) => ({
      type: 4, listType: 1, url: url(name), resourceId, showPosition: 3, showTime: 60000, hideTime: 1000, floatSize: 120,
      expectedSha256: sha(name),
    }),
  };
}
