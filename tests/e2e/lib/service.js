// The local content service (tools/local-cms) as a child process, and a small
// client for its admin API: devices, screens, walls, remote commands, faults,
// and long-poll reads of the event and request logs.
import fs from 'node:fs';
import path from 'node:path';
import { Child, readLines } from './proc.js';
import { REPO_ROOT } from './paths.js';

const SERVER = path.join(REPO_ROOT, 'tools/local-cms/server.js');

export class LocalService {
  /**
   * Starts the service on free ports. `dataDir` holds its state and event log;
   * `mediaDir` is the folder it serves under /media/.
   */
  static async start({ dataDir, mediaDir, demo = false, port = 0, timeoutMs = 120000, extraArgs = [] } = {}) {
    fs.mkdirSync(dataDir, { recursive: true });
    const args = [SERVER, '--port', String(port), '--admin-port', '0', '--data', dataDir];
    if (mediaDir) args.push('--media', mediaDir);
    if (demo) args.push('--demo');
    args.push(...extraArgs);
    const child = new Child('local-cms', process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const logPath = path.join(dataDir, 'service.log');
    const log = fs.createWriteStream(logPath);
    child.proc.stderr.pipe(log);
    const ready = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`local service not ready within ${timeoutMs} ms`)), timeoutMs);
      readLines(child.proc.stdout, (line) => {
        try {
          const value = JSON.parse(line);
          if (value.event === 'ready') {
            clearTimeout(timer);
            resolve(value);
          }
        } catch {
          // Not the ready line.
        }
      });
      child.exited.then((exit) => {
        clearTimeout(timer);
        reject(new Error(`local service ended before it was ready (${JSON.stringify(exit)}); see ${logPath}`));
      });
    }).catch(async (error) => {
      await child.stop();
      throw error;
    });
    return new LocalService(child, ready, logPath);
  }

  constructor(child, ready, logPath) {
    this.child = child;
    this.ready = ready;
    this.logPath = logPath;
    this.apiHost = ready.apiHost;
    this.socketIoHost = ready.socketIoHost;
    this.cdnHost = ready.cdnHost;
    this.adminApi = ready.adminApi;
    this.adminPage = ready.adminPage;
    this.bindPage = ready.bindPage;
    this.port = ready.port;
  }

  /** Public address of a file under the media folder. */
  mediaUrl(relative) {
    return `${this.cdnHost}${relative}`;
  }

  async stop() {
    await this.child.stop({ graceMs: 5000 });
  }

  async api(method, route, body) {
    const init = { method, headers: {} };
    if (body !== undefined) {
      init.headers['content-type'] = 'application/json';
      init.body = JSON.stringify(body);
    } else if (method !== 'GET' && method !== 'DELETE') {
      init.headers['content-type'] = 'application/json';
      init.body = '{}';
    }
    const response = await fetch(`${this.adminApi}${route}`, init);
    const text = await response.text();
    let value;
    try {
      value = text ? JSON.parse(text) : null;
    } catch {
      value = text;
    }
    if (!response.ok) {
      const error = new Error(`${method} ${route}: HTTP ${response.status} ${text}`);
      error.status = response.status;
      error.body = value;
      throw error;
    }
    return value;
  }

  device(ref) {
    return this.api('GET', `/devices/${encodeURIComponent(ref)}`);
  }

  createScreen(screen) {
    return this.api('POST', '/screens', screen);
  }

  updateScreen(id, fields, { reload = false } = {}) {
    return this.api('PUT', `/screens/${encodeURIComponent(id)}${reload ? '?reload=1' : ''}`, fields);
  }

  bind(ref, screenId) {
    return this.api('POST', `/devices/${encodeURIComponent(ref)}/bind`, { screenId });
  }

  sendCommand(ref, type, param = '') {
    return this.api('POST', `/devices/${encodeURIComponent(ref)}/commands`, { type, param });
  }

  createWall(body) {
    return this.api('POST', '/walls', body);
  }

  addFault(rule) {
    return this.api('POST', '/faults', rule);
  }

  clearFaults() {
    return this.api('DELETE', '/faults');
  }

  setDown(mode) {
    return this.api('PUT', '/faults/down', { mode });
  }

  /** The last sequence numbers of both logs: a starting point for later reads. */
  async marks() {
    const events = await this.api('GET', '/events?limit=1');
    const requests = await this.api('GET', '/requests?limit=1');
    return { events: events.last, requests: requests.last };
  }

  /** Every event after `since` that matches the filters (no waiting). */
  async events({ since = 0, type, deviceId, limit = 1000 } = {}) {
    const all = [];
    let cursor = since;
    for (;;) {
      const query = new URLSearchParams({ since: String(cursor), limit: String(limit) });
      if (type) query.set('type', type);
      if (deviceId) query.set('deviceId', deviceId);
      const page = await this.api('GET', `/events?${query}`);
      all.push(...page.events);
      if (page.events.length < limit) return all;
      cursor = page.next;
    }
  }

  /**
   * Waits for the first event after `since` for which `match` holds. Reads
   * with the service's long poll; the deadline is generous on purpose.
   */
  async waitEvent({ since = 0, type, deviceId, match = () => true, timeoutMs = 60000, what } = {}) {
    const deadline = Date.now() + timeoutMs;
    let cursor = since;
    for (;;) {
      const remaining = deadline - Date.now();
      if (remaining <= 0) {
        throw new Error(`timed out after ${timeoutMs} ms waiting for ${what ?? `event ${type ?? '*'}`}`);
      }
      const query = new URLSearchParams({ since: String(cursor), wait: String(Math.min(remaining, 20000)) });
      if (type) query.set('type', type);
      if (deviceId) query.set('deviceId', deviceId);
      const page = await this.api('GET', `/events?${query}`);
      for (const event of page.events) {
        if (match(event)) return event;
      }
      if (page.next !== undefined && page.next !== null) cursor = page.next;
    }
  }

  /** Every public request after `since`, optionally under a path prefix. */
  async requests({ since = 0, pathPrefix, method, limit = 1000 } = {}) {
    const all = [];
    let cursor = since;
    for (;;) {
      const query = new URLSearchParams({ since: String(cursor), limit: String(limit) });
      if (pathPrefix) query.set('path', pathPrefix);
      if (method) query.set('method', method);
      const page = await this.api('GET', `/requests?${query}`);
      all.push(...page.requests);
      if (page.requests.length < limit) return all;
      cursor = page.next;
    }
  }
}
