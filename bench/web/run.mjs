#!/usr/bin/env node
// Front-end figures: how long normalising a 10,000-item playlist and listing
// its media to cache takes in Node, and how large the built page is gzipped.
//
//   node bench/web/run.mjs            (builds web/dist first when it is missing)
//   node bench/web/run.mjs --rebuild  (always builds first)
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const web = join(import.meta.dirname, '..', '..', 'web');
const require = createRequire(join(web, 'package.json'));
const esbuild = require('esbuild');

const ITEMS = 10_000;
const RUNS = 31;

async function loadModel() {
  const out = mkdtempSync(join(tmpdir(), 'player-bench-'));
  const file = join(out, 'playlist.mjs');
  const result = await esbuild.build({
    entryPoints: [join(web, 'src', 'model', 'playlist.ts')],
    bundle: true,
    format: 'esm',
    platform: 'node',
    write: false,
  });
  writeFileSync(file, result.outputFiles[0].text);
  const model = await import(pathToFileURL(file).href);
  rmSync(out, { recursive: true, force: true });
  return model;
}

// A playlist of ITEMS entries in the shapes the service sends: numbers as
// text, settings as JSON text, repeated media, apps to route.
function bigPlaylist(count) {
  const main = [];
  const apps = [];
  for (let i = 0; i < count; i += 1) {
    const kind = i % 10;
    const media = i % 1500; // about a seventh of the entries repeat an address
    if (kind < 4) main.push({ type: 1, url: `/video/${media}.mp4`, showTime: '0', resourceId: i, expectedSha256: (i * 7919).toString(16).padStart(64, '0') });
    else if (kind < 7) main.push({ type: '2', url: `image/${media}.jpg`, showTime: 8000, configs: '{"showTime":5000}', imageFullScreen: i % 2 });
    else if (kind === 7) apps.push({ type: 6, url: `https://live.example/${media}.m3u8`, listType: 1 });
    else if (kind === 8) apps.push({ type: 4, url: `https://img.example/float/${media}.png`, configs: { floatSize: 240, showTime: 3000, hideTime: 2000 } });
    else apps.push({ type: 5, text: `通知 ${i}`, configs: '{"fontColor":"#ffffff","bgColor":"#0b2541","speed":3,"textSize":24}' });
  }
  return { main, apps, float: { type: 4, url: 'float.png' }, marquee: { type: 5, text: 'hello' }, playConfig: { cfgImageShowTime: 15000 } };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function newest(path) {
  const stat = statSync(path);
  if (!stat.isDirectory()) return stat.mtimeMs;
  return Math.max(stat.mtimeMs, ...readdirSync(path).map((name) => newest(join(path, name))));
}

function bundleFigures() {
  const dist = join(web, 'dist');
  const stale = !existsSync(join(dist, 'index.html')) || statSync(join(dist, 'index.html')).mtimeMs < newest(join(web, 'src'));
  if (process.argv.includes('--rebuild') || stale) {
    execFileSync('npx', ['vite', 'build', '--logLevel', 'warn'], { cwd: web, stdio: 'inherit' });
  }
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.push(path);
    }
  };
  walk(dist);
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  return files.map((path) => {
    const name = relative(dist, path);
    const data = readFileSync(path);
    return { name, raw: data.length, gzip: gzipSync(data, { level: 9 }).length, atStart: name === 'index.html' || html.includes(name) };
  });
}

const model = await loadModel();
const playlist = bigPlaylist(ITEMS);
const cdnHost = 'https://cdn.example/media';

let targets = 0;
const run = () => {
  const normalized = model.normalizePlaylist(playlist);
  const items = [...normalized.main, ...normalized.floating, ...(normalized.fullscreen ? [normalized.fullscreen] : [])];
  targets = model.collectCacheTargets(items, cdnHost).length;
};
for (let i = 0; i < 5; i += 1) run();
const times = [];
for (let i = 0; i < RUNS; i += 1) {
  const start = process.hrtime.bigint();
  run();
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
}

console.log(`normalizePlaylist + collectCacheTargets, ${ITEMS} items (${targets} cache targets), Node ${process.version}`);
console.log(`  median ${median(times).toFixed(2)} ms   min ${Math.min(...times).toFixed(2)} ms   max ${Math.max(...times).toFixed(2)} ms   (${RUNS} runs)`);

const files = bundleFigures();
const sum = (list, key) => list.reduce((total, file) => total + file[key], 0);
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
console.log('built page (web/dist), gzip -9:');
for (const file of files.sort((a, b) => a.name.localeCompare(b.name))) {
  console.log(`  ${file.name.padEnd(36)} ${kib(file.raw).padStart(11)} raw  ${kib(file.gzip).padStart(10)} gzip${file.atStart ? '  (loaded at start)' : ''}`);
}
const start = files.filter((file) => file.atStart);
console.log(`  loaded at start: ${kib(sum(start, 'gzip'))} gzip   everything (hls.js and its worker included): ${kib(sum(files, 'gzip'))} gzip`);
