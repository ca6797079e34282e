// The admin listener: a JSON API under /api and the admin page. It runs on its own
// port so that it stays reachable while the public listener plays "down".
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { FaultError } from './faults.js';
import { HttpError, readBody } from './http.js';
import { StoreError } from './store.js';

const PUBLIC_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'public');
const STATIC = {
  '/': ['admin.html', 'text/html; charset=utf-8'],
  '/admin.html': ['admin.html', 'text/html; charset=utf-8'],
  '/admin.js': ['admin.js', 'text/javascript; charset=utf-8'],
  '/admin.css': ['admin.css', 'text/css; charset=utf-8'],
};

function json(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': Buffer.byteLength(body),
    'cache-control': 'no-store',
  });
  res.end(body);
}

/** Matches "/api/devices/:ref/bind" style patterns; returns the parameters or null. */
function match(pattern, pathname) {
  const want = pattern.split('/');
  const got = pathname.split('/');
  if (want.length !== got.length) return null;
  const params = {};
  for (let i = 0; i < want.length; i += 1) {
    if (want[i].startsWith(':')) {
      try {
        params[want[i].slice(1)] = decodeURIComponent(got[i]);
      } catch {
        return null;
      }
    } else if (want[i] !== got[i]) {
      return null;
    }
  }
  return params;
}

function integerParam(query, name, fallback, max = Number.MAX_SAFE_INTEGER) {
  const text = query.get(name);
  if (text === null || text === '') return fallback;
  if (!/^\d+$/.test(text)) throw new HttpError(400, `${name} must be a non-negative integer`);
  return Math.min(Number(text), max);
}

/** "a,b.*" → a test of event types: exact names, or prefixes ending in "*". */
function typeFilter(text) {
  if (!text) return () => true;
  const parts = text.split(',').map((s) => s.trim()).filter(Boolean);
  return (type) => parts.some((p) => (p.endsWith('*') ? type.startsWith(p.slice(0, -1)) : type === p));
}

export class AdminApi {
  /** @param service the running service (store, logs, faults, channel and its operations) */
  constructor(service) {
    this.s = service;
    const s = service;
    this.routes = [
      ['GET', '/api/info', () => s.addresses],
      ['GET', '/api/state', () => s.state()],
      ['GET', '/api/devices', () => s.deviceViews()],
      ['GET', '/api/devices/:ref', ({ ref }) => s.deviceView(s.store.requireDevice(ref))],
      ['POST', '/api/devices/:ref/bind', ({ ref }, body) => {
        const device = s.store.requireDevice(ref);
        const screenId = body.screenId ?? null;
        if (screenId !== null && typeof screenId !== 'string') throw new HttpError(400, 'screenId must be a text or null');
        if (screenId !== null) s.store.requireScreen(screenId);
        const screen = s.bindDevice(device, screenId, { by: 'admin' });
        return { device: s.deviceView(device), screen };
      }],
      ['POST', '/api/devices/:ref/unbind', ({ ref }, body) => {
        const device = s.store.requireDevice(ref);
        if (body.notify !== undefined && typeof body.notify !== 'boolean') throw new HttpError(400, 'notify must be true or false');
        return s.unbindDevice(device, { notify: body.notify !== false });
      }],
      ['POST', '/api/devices/:ref/commands', ({ ref }, body) => {
        const device = s.store.requireDevice(ref);
        const { type, param = '', asObject = false } = body;
        if ((typeof type !== 'string' && typeof type !== 'number') || String(type) === '') {
          throw new HttpError(400, 'type must be a non-empty text or a number');
        }
        if (typeof param !== 'string' && typeof param !== 'number') throw new HttpError(400, 'param must be a text or a number');
        if (typeof asObject !== 'boolean') throw new HttpError(400, 'asObject must be true or false');
        const delivered = s.sendCommand(device, { type, param }, { asObject, by: 'admin' });
        if (delivered === 0) throw new HttpError(409, `device ${device.deviceCode} has no open remote-control connection`);
        return { delivered };
      }],
      ['GET', '/api/screens', () => [...s.store.screens.values()].map((screen) => s.screenView(screen))],
      ['POST', '/api/screens', (_, body) => s.screenView(s.store.createScreen(body))],
      ['GET', '/api/screens/:id', ({ id }) => s.screenView(s.store.requireScreen(id))],
      ['PUT', '/api/screens/:id', ({ id }, body, query) => {
        const screen = s.store.updateScreen(id, body);
        const reloaded = query.get('reload') === '1' ? s.reloadScreen(screen) : 0;
        return { ...s.screenView(screen), reloaded };
      }],
      ['DELETE', '/api/screens/:id', ({ id }) => {
        s.store.deleteScreen(id);
        return { deleted: id };
      }],
      ['GET', '/api/screens/:id/playlist', ({ id }) => s.playlistFor(s.store.requireScreen(id))],
      ['GET', '/api/walls', () => s.wallViews()],
      ['POST', '/api/walls', (_, body) => s.createWall(body)],
      ['GET', '/api/events', (_, __, query, signal) => this.#readLog(s.events, query, signal, 'events', (e, q) => {
        const types = typeFilter(q.get('type'));
        const deviceId = q.get('deviceId');
        return (entry) => types(entry.type) && (!deviceId || entry.deviceId === deviceId || entry.deviceCode === deviceId);
      })],
      ['GET', '/api/requests', (_, __, query, signal) => this.#readLog(s.requests, query, signal, 'requests', (e, q) => {
        const prefix = q.get('path');
        const method = q.get('method');
        return (entry) => (!prefix || entry.path.startsWith(prefix)) && (!method || entry.method === method);
      })],
      ['POST', '/api/reset', () => s.reset()],
      ['GET', '/api/faults', () => s.faults.snapshot()],
      ['POST', '/api/faults', (_, body) => s.addFault(body)],
      ['DELETE', '/api/faults', () => s.clearFaults()],
      ['PUT', '/api/faults/down', (_, body) => s.setDown(body.mode)],
      ['DELETE', '/api/faults/:id', ({ id }) => {
        if (!/^\d+$/.test(id) || !s.faults.remove(Number(id))) throw new HttpError(404, `no fault rule ${id}`);
        return s.faults.snapshot();
      }],
    ];
  }

  async #readLog(log, query, signal, key, makeFilter) {
    const since = integerParam(query, 'since', 0);
    const limit = integerParam(query, 'limit', 1000, 10000) || 1000;
    const waitMs = integerParam(query, 'wait', 0, this.s.limits.maxWaitMs);
    const filter = makeFilter(null, query);
    const entries = await log.readOrWait({ since, filter, limit, waitMs, signal });
    const next = entries.length > 0 ? entries[entries.length - 1].seq : Math.max(since, 0);
    return { [key]: entries, next, last: log.seq };
  }

  async handle(req, res) {
    let url;
    try {
      url = new URL(req.url, 'http://localhost');
    } catch {
      return json(res, 400, { error: 'bad request address' });
    }
    const pathname = url.pathname;
    if (!pathname.startsWith('/api/')) return this.#static(req, res, pathname);

    const candidates = this.routes.filter(([, pattern]) => match(pattern, pathname));
    if (candidates.length === 0) return json(res, 404, { error: `no such admin path: ${pathname}` });
    const route = candidates.find(([method]) => method === req.method);
    if (!route) {
      res.setHeader('allow', candidates.map(([m]) => m).join(', '));
      return json(res, 405, { error: `${req.method} is not allowed on ${pathname}` });
    }
    const abort = new AbortController();
    res.on('close', () => abort.abort());
    try {
      const body = await this.#body(req);
      const result = await route[2](match(route[1], pathname), body, url.searchParams, abort.signal);
      if (!res.destroyed) json(res, 200, result ?? { ok: true });
    } catch (err) {
      if (err instanceof HttpError || err instanceof StoreError) return json(res, err.status, { error: err.message });
      if (err instanceof FaultError) return json(res, 400, { error: err.message });
      process.stderr.write(`local-cms: admin ${req.method} ${pathname}: ${err.stack ?? err}\n`);
      if (!res.headersSent) json(res, 500, { error: String(err.message ?? err) });
      else res.destroy();
    }
  }

  /**
   * A JSON object body (empty counts as {}). Writes must carry Content-Type
   * application/json, which a web page of another origin cannot send without the
   * browser asking first (and this listener never says yes), so a page shown by the
   * player cannot drive the admin API.
   */
  async #body(req) {
    if (req.method === 'GET' || req.method === 'HEAD' || req.method === 'DELETE') {
      req.resume();
      return {};
    }
    const type = String(req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
    if (type !== 'application/json') {
      req.resume();
      throw new HttpError(415, 'requests that change something must be sent as Content-Type application/json');
    }
    const raw = await readBody(req, this.s.limits.maxAdminBodyBytes);
    if (raw.length === 0) return {};
    let value;
    try {
      value = JSON.parse(raw.toString('utf8'));
    } catch (err) {
      throw new HttpError(400, `the body is not valid JSON: ${err.message}`);
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
      throw new HttpError(400, 'the body must be a JSON object');
    }
    return value;
  }

  #static(req, res, pathname) {
    const entry = STATIC[pathname];
    if (pathname === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    if (!entry || (req.method !== 'GET' && req.method !== 'HEAD')) return json(res, 404, { error: 'not found' });
    const body = fs.readFileSync(path.join(PUBLIC_DIR, entry[0]));
    res.writeHead(200, {
      'content-type': entry[1],
      'content-length': body.length,
      'cache-control': 'no-store',
      'content-security-policy': "default-src 'self'; style-src 'self'; connect-src 'self'",
      'x-content-type-options': 'nosniff',
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  }
}
