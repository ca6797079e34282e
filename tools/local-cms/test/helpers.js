// Shared fixtures: a real service on 127.0.0.1 port 0 with its own temporary folders.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../src/service.js';

export const CIPHER_KEY = Buffer.from('q7wz2mfr0tbx5pyd');
export const CIPHER_IV = Buffer.from('u6gh1rwe3naq7ozs');

export function tempDir(prefix = 'local-cms-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

/** Starts a service in fresh folders; `cleanup` stops it and removes them. */
export async function startTestService(options = {}) {
  const root = tempDir();
  const dataDir = options.dataDir ?? path.join(root, 'data');
  const mediaDir = options.mediaDir ?? path.join(root, 'media');
  fs.mkdirSync(mediaDir, { recursive: true });
  const service = await startService({ env: {}, ...options, dataDir, mediaDir });
  const a = service.addresses;
  return {
    service,
    root,
    mediaDir,
    dataDir,
    addresses: a,
    mapi: (p, fields) => postForm(`${a.apiHost}${p}`, fields),
    admin: (method, p, body) => adminCall(a.adminApi, method, p, body),
    async cleanup() {
      await service.stop();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function postForm(url, fields) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields).toString(),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, json, text };
}

export async function adminCall(base, method, p, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['content-type'] = 'application/json';
    init.body = JSON.stringify(body);
  } else if (method === 'POST' || method === 'PUT') {
    init.headers['content-type'] = 'application/json';
  }
  const res = await fetch(`${base}${p}`, init);
  return { status: res.status, json: await res.json() };
}

/** A player that registered and is bound to a screen; returns its id, code and token. */
export async function boundDevice(t, { deviceId = `dev-${Math.random().toString(16).slice(2)}`, screenId = null } = {}) {
  const reg = await t.mapi('/client/initV2', registrationForm(deviceId));
  const code = reg.json.params.deviceUniqueId;
  const bind = await t.admin('POST', `/devices/${code}/bind`, { screenId });
  if (bind.status !== 200) throw new Error(`bind failed: ${JSON.stringify(bind.json)}`);
  const state = await t.mapi('/client/checkQrCodeBindState', { deviceCode: code, deviceId });
  return { deviceId, code, token: state.json.params, screenId: bind.json.screen.id };
}

export function registrationForm(deviceId, extra = {}) {
  return {
    appName: 'orvane', deviceId, appstore: '', channelCode: '', channelName: 'ORVANE', clientType: 'WINDOWS',
    clientVersion: '0.1.0', osBrand: 'Linux', osModel: 'x86_64', osVersion: 'Debian 12', osApiVersion: 'desktop',
    screenWidth: '1920', screenHeight: '1080', ...extra,
  };
}

/**
 * One raw HTTP/1.1 exchange: returns the status line, headers, the body bytes that
 * arrived before the server closed, and whether it closed. Used where a fault makes
 * the response deliberately wrong, which a normal client would reject.
 */
export function rawRequest(port, requestPath, headers = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    socket.on('connect', () => {
      const lines = [`GET ${requestPath} HTTP/1.1`, 'Host: 127.0.0.1', 'Connection: close',
        ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`)];
      socket.write(`${lines.join('\r\n')}\r\n\r\n`);
    });
    socket.on('data', (c) => chunks.push(c));
    socket.on('error', (err) => (err.code === 'ECONNRESET' ? undefined : reject(err)));
    socket.on('close', () => {
      const all = Buffer.concat(chunks);
      const end = all.indexOf('\r\n\r\n');
      if (end < 0) return resolve({ status: null, headers: {}, body: all });
      const [statusLine, ...headerLines] = all.subarray(0, end).toString('latin1').split('\r\n');
      const head = {};
      for (const line of headerLines) {
        const i = line.indexOf(':');
        head[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
      }
      resolve({ status: Number(statusLine.split(' ')[1]), headers: head, body: all.subarray(end + 4) });
    });
  });
}

/** Waits (long poll) for the first event of a type after `since`; fails after a generous limit. */
export async function waitForEvent(t, type, since = 0, predicate = () => true) {
  for (let round = 0; round < 6; round += 1) {
    const res = await t.admin('GET', `/events?since=${since}&type=${encodeURIComponent(type)}&wait=10000`);
    const found = res.json.events.find(predicate);
    if (found) return found;
    since = res.json.next;
  }
  throw new Error(`no ${type} event arrived`);
}
