// Demo content, made with ffmpeg the first time it is needed and reused afterwards:
// an H.264 + AAC MP4, an HLS stream, two pictures, a floating picture and a web page,
// and the playlists built from them.
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { sha256File } from './crypto.js';

export const DEMO_VERSION = 1;
export const DEMO_FOLDER = 'demo';

const DEFAULT_SHAPE = { width: 1280, height: 720, seconds: 8, hlsSeconds: 10 };

const PAGE = `<!doctype html>
<html lang="zh">
<head><meta charset="utf-8"><title>演示网页</title>
<style>
html,body{margin:0;height:100%;background:#f4efe6;color:#1c2a3a;font-family:sans-serif}
main{height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:2vh}
h1{font-size:7vh;margin:0}#clock{font-size:14vh;font-variant-numeric:tabular-nums}
</style></head>
<body><main><h1>演示网页</h1><div id="clock"></div></main>
<script>
const clock = document.getElementById('clock');
const tick = () => { clock.textContent = new Date().toLocaleTimeString('zh-CN', { hour12: false }); };
tick(); setInterval(tick, 1000);
</script></body></html>
`;

function run(command, args, cwd) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { cwd, maxBuffer: 4 * 1024 * 1024 }, (err, _stdout, stderr) => {
      if (err) reject(new Error(`${command} ${args.join(' ')} failed: ${stderr || err.message}`));
      else resolve();
    });
  });
}

function ffmpegJobs(shape) {
  const { width, height, seconds, hlsSeconds } = shape;
  const common = ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y'];
  const h264 = [
    '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '28', '-pix_fmt', 'yuv420p', '-profile:v', 'main',
    '-g', '50', '-keyint_min', '50', '-sc_threshold', '0',
    '-c:a', 'aac', '-b:a', '96k', '-ac', '2', '-ar', '48000',
  ];
  const hlsWidth = Math.max(2, Math.round((width * 3) / 4 / 2) * 2);
  const hlsHeight = Math.max(2, Math.round((height * 3) / 4 / 2) * 2);
  return [
    [...common, '-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=25:duration=${seconds}`,
      '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${seconds}`,
      ...h264, '-shortest', '-movflags', '+faststart', 'clip.mp4'],
    [...common, '-f', 'lavfi', '-i', `testsrc=size=${hlsWidth}x${hlsHeight}:rate=25:duration=${hlsSeconds}`,
      '-f', 'lavfi', '-i', `sine=frequency=660:sample_rate=48000:duration=${hlsSeconds}`,
      ...h264, '-shortest', '-f', 'hls', '-hls_time', '2', '-hls_playlist_type', 'vod',
      '-hls_segment_filename', 'hls/segment-%03d.ts', 'hls/index.m3u8'],
    [...common, '-f', 'lavfi', '-i', `smptehdbars=size=${width}x${height}`, '-frames:v', '1', 'picture-1.png'],
    [...common, '-f', 'lavfi', '-i', `mandelbrot=size=${width}x${height}`, '-frames:v', '1', '-q:v', '3', 'picture-2.jpg'],
    [...common, '-f', 'lavfi', '-i', 'rgbtestsrc=size=240x240', '-frames:v', '1', 'float.png'],
  ];
}

async function listFiles(dir, prefix = '') {
  const out = [];
  for (const entry of await fs.promises.readdir(dir, { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...(await listFiles(path.join(dir, entry.name), rel)));
    else if (entry.name !== 'manifest.json') out.push(rel);
  }
  return out.sort();
}

async function readManifest(dir) {
  try {
    const manifest = JSON.parse(await fs.promises.readFile(path.join(dir, 'manifest.json'), 'utf8'));
    return manifest.version === DEMO_VERSION ? manifest : null;
  } catch {
    return null;
  }
}

/**
 * Makes sure `<mediaDir>/demo` holds the demo content and returns its manifest
 * ({ version, files: { relativePath: { size, sha256 } } }). Content is built in a
 * private folder and moved into place in one rename, so several services starting at
 * once never see half-made files.
 */
export async function ensureDemoContent(mediaDir, { shape = DEFAULT_SHAPE, ffmpeg = 'ffmpeg' } = {}) {
  const target = path.join(mediaDir, DEMO_FOLDER);
  const existing = await readManifest(target);
  if (existing) return existing;

  await fs.promises.mkdir(mediaDir, { recursive: true });
  const work = path.join(mediaDir, `.${DEMO_FOLDER}-${process.pid}-${crypto.randomBytes(4).toString('hex')}`);
  await fs.promises.mkdir(path.join(work, 'hls'), { recursive: true });
  try {
    await Promise.all(ffmpegJobs(shape).map((args) => run(ffmpeg, args, work)));
    await fs.promises.writeFile(path.join(work, 'page.html'), PAGE);
    const files = {};
    for (const rel of await listFiles(work)) {
      const file = path.join(work, rel);
      files[rel] = { size: (await fs.promises.stat(file)).size, sha256: await sha256File(file, fs) };
    }
    const manifest = { version: DEMO_VERSION, createdAt: new Date().toISOString(), shape, files };
    await fs.promises.writeFile(path.join(work, 'manifest.json'), JSON.stringify(manifest, null, 2));

    // An outdated or broken folder is moved aside first; a rename onto a folder that
    // another process has just completed fails, and that folder is then used instead.
    if (fs.existsSync(target) && !(await readManifest(target))) {
      await fs.promises.rename(target, `${work}.old`).catch(() => {});
      await fs.promises.rm(`${work}.old`, { recursive: true, force: true });
    }
    try {
      await fs.promises.rename(work, target);
    } catch (err) {
      const winner = await readManifest(target);
      if (!winner) throw err;
      return winner;
    }
    return manifest;
  } finally {
    await fs.promises.rm(work, { recursive: true, force: true });
  }
}

const MARQUEE_TEXT = '本地演示节目：视频、直播流、图片与网页循环播放，悬浮图片与滚动字幕叠加显示。';

/** The demo screen's playlist; `mediaBase` is the media host's address ending in "/". */
export function demoPlaylist(mediaBase, manifest) {
  const url = (rel) => `${mediaBase}${DEMO_FOLDER}/${rel}`;
  const sha = (rel) => manifest.files[rel]?.sha256;
  return {
    main: demoPrograms(mediaBase, manifest, { withWebsite: true }),
    float: {
      type: 4, listType: 1, url: url('float.png'), resourceId: 201, showPosition: 3,
      showTime: 8000, hideTime: 4000, floatSize: 180, expectedSha256: sha('float.png'),
    },
    marquee: {
      type: 5, listType: 1, text: MARQUEE_TEXT, resourceId: 301, fontColor: '#ffffff', bgColor: '#1d4ed8',
      marqueeSpeed: 3, marqueeTextSize: 28,
    },
    playConfig: { cfgImageFullScreen: 0, cfgVideoFullScreen: 0, cfgImageShowTime: 5000 },
  };
}

/** The demo's main list: video, picture, HLS stream, picture and (optionally) a web page. */
export function demoPrograms(mediaBase, manifest, { withWebsite = false } = {}) {
  const url = (rel) => `${mediaBase}${DEMO_FOLDER}/${rel}`;
  const sha = (rel) => manifest.files[rel]?.sha256;
  const items = [
    { type: 1, listType: 1, url: url('clip.mp4'), resourceId: 101, showTime: 0, expectedSha256: sha('clip.mp4') },
    { type: 2, listType: 1, url: url('picture-1.png'), resourceId: 102, showTime: 5000, expectedSha256: sha('picture-1.png') },
    { type: 1, listType: 1, url: url('hls/index.m3u8'), resourceId: 103, showTime: 0 },
    { type: 2, listType: 1, url: url('picture-2.jpg'), resourceId: 104, showTime: 5000, expectedSha256: sha('picture-2.jpg') },
  ];
  if (withWebsite) items.push({ type: 3, listType: 1, url: url('page.html'), websiteId: 105, showTime: 6000 });
  return items;
}

/** Playlists for the screens of a synchronised wall: the first screen is the master. */
export function wallPlaylists(count, programs, playConfig = { cfgImageShowTime: 5000 }) {
  return Array.from({ length: count }, (_, index) => ({
    syncPlayInfo: { isMaster: index === 0, screenCount: count, programs },
    playConfig,
  }));
}
