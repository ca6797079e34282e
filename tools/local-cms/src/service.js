// Puts the parts of the local content service together: the public listener (device
// API, binding page, media host, remote-control channel) and the admin listener.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { AdminApi } from './admin.js';
import { BindPage } from './bind-page.js';
import { DEFAULTS, playlistCipherSettings } from './config.js';
import { demoPlaylist, demoPrograms, ensureDemoContent, wallPlaylists } from './demo.js';
import { Faults } from './faults.js';
import { HttpError, leadingFaults, sendText } from './http.js';
import { SequencedLog } from './log.js';
import { DeviceApi } from './mapi.js';
import { MediaHost } from './media.js';
import { RemoteChannel } from './socket.js';
import { Store } from './store.js';

export const DEMO_SCREEN_ID = 'demo';

function urlHost(host) {
  return host.includes(':') ? `[${host}]` : host;
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    const onError = (err) => reject(err);
    server.once('error', onError);
    server.listen(port, host, () => {
      server.off('error', onError);
      resolve(server.address().port);
    });
  });
}

function trackConnections(server) {
  const open = new Set();
  server.on('connection', (socket) => {
    open.add(socket);
    socket.on('close', () => open.delete(socket));
  });
  return open;
}

/**
 * Starts the service.
 * @param options.host        address to listen on (default 127.0.0.1)
 * @param options.advertise   host name used in the printed addresses and demo playlists
 * @param options.port        public port (0: any free port)
 * @param options.adminPort   admin port (0: any free port)
 * @param options.adminHost   address of the admin listener (default 127.0.0.1, also when
 *                            `host` opens the public listener to the network)
 * @param options.dataDir     folder for state.json and events.jsonl
 * @param options.mediaDir    folder served under /media/
 * @param options.demo        make demo content and a demo screen
 * @param options.demoShape   size of the demo content (tests use a small one)
 * @param options.env         environment for the cipher settings
 * @param options.logEvents   function receiving every event (e.g. to print it)
 */
export async function startService(options = {}) {
  const service = new Service(options);
  await service.start();
  return service;
}

export class Service {
  constructor(options) {
    this.options = { ...options };
    this.host = options.host ?? DEFAULTS.host;
    this.limits = { ...DEFAULTS, ...(options.limits ?? {}) };
    this.cipher = playlistCipherSettings(options.env ?? process.env);
    this.dataDir = path.resolve(options.dataDir);
    this.mediaDir = path.resolve(options.mediaDir);
    this.manifest = null;
  }

  async start() {
    fs.mkdirSync(this.dataDir, { recursive: true });
    fs.mkdirSync(this.mediaDir, { recursive: true });
    if (this.options.demo) {
      this.manifest = await ensureDemoContent(this.mediaDir, this.options.demoShape ? { shape: this.options.demoShape } : {});
    }
    this.store = new Store({ file: path.join(this.dataDir, 'state.json'), tokensKept: this.limits.tokensKeptPerDevice });
    this.events = new SequencedLog({
      capacity: this.limits.eventLogCapacity,
      file: path.join(this.dataDir, 'events.jsonl'),
      onAppend: this.options.logEvents ?? null,
    });
    this.requests = new SequencedLog({ capacity: this.limits.requestLogCapacity });
    this.faults = new Faults();

    this.media = new MediaHost({ root: this.mediaDir, events: this.events });
    this.mapi = new DeviceApi({
      store: this.store,
      events: this.events,
      cipher: this.cipher,
      faults: this.faults,
      limits: this.limits,
      playlistFor: (screen) => this.playlistFor(screen),
      onUnbound: (device) => this.channel.disconnectDevice(device.deviceId),
    });
    this.bindPage = new BindPage({
      store: this.store,
      limits: this.limits,
      bindDevice: (device, screenId, how) => this.bindDevice(device, screenId, how),
    });

    this.publicServer = http.createServer((req, res) => this.#onPublicRequest(req, res));
    this.publicConnections = trackConnections(this.publicServer);
    this.adminApi = new AdminApi(this);
    this.adminServer = http.createServer((req, res) => this.adminApi.handle(req, res));
    this.adminConnections = trackConnections(this.adminServer);

    this.adminHost = this.options.adminHost ?? DEFAULTS.host;
    this.adminPort = await listen(this.adminServer, this.options.adminPort ?? DEFAULTS.adminPort, this.adminHost);
    // From here to the end nothing waits, so the first public request finds everything in place.
    this.port = await listen(this.publicServer, this.options.port ?? DEFAULTS.port, this.host);
    this.channel = new RemoteChannel({
      httpServer: this.publicServer,
      store: this.store,
      events: this.events,
      pingIntervalMs: this.limits.pingIntervalMs,
      pingTimeoutMs: this.limits.pingTimeoutMs,
    });

    const advertise = this.options.advertise
      ?? (this.host === '0.0.0.0' || this.host === '::' ? '127.0.0.1' : this.host);
    const base = `http://${urlHost(advertise)}:${this.port}`;
    const adminAdvertise = this.adminHost === '0.0.0.0' || this.adminHost === '::' ? advertise : this.adminHost;
    const adminBase = `http://${urlHost(adminAdvertise)}:${this.adminPort}`;
    this.ensureDemoScreen();
    this.addresses = {
      apiHost: `${base}/mapi`,
      socketIoHost: base,
      cdnHost: `${base}/media/`,
      bindPage: `${base}/bindByQrCode`,
      adminPage: `${adminBase}/`,
      adminApi: `${adminBase}/api`,
      host: this.host,
      port: this.port,
      adminPort: this.adminPort,
      dataDir: this.dataDir,
      mediaDir: this.mediaDir,
      demoScreenId: this.manifest ? DEMO_SCREEN_ID : null,
    };
    this.events.append({ type: 'service.start', port: this.port, adminPort: this.adminPort, demo: Boolean(this.manifest) });
  }

  async #onPublicRequest(req, res) {
    const rawPath = (req.url ?? '/').split('?')[0];
    let url;
    try {
      url = new URL(req.url, 'http://localhost');
    } catch {
      res.writeHead(400).end();
      return;
    }
    const ctx = { req, res, rawPath, url, fault: null, bytes: 0, cut: false };
    res.on('close', () => {
      this.requests.append({
        method: req.method,
        path: rawPath,
        query: url.search,
        range: req.headers.range ?? null,
        status: res.headersSent ? res.statusCode : null,
        bytes: ctx.bytes,
        complete: res.writableFinished && !ctx.cut,
        fault: ctx.fault?.id ?? null,
      });
    });
    ctx.fault = this.faults.take(req.method, rawPath);
    try {
      if (rawPath === '/mapi' || rawPath.startsWith('/mapi/')) return await this.mapi.handle(ctx, rawPath.slice('/mapi'.length));
      if (this.media.handles(rawPath)) return await this.media.handle(ctx);
      if (!(await leadingFaults(ctx))) return;
      if (rawPath === '/bindByQrCode') return await this.bindPage.handle(ctx);
      if (rawPath === '/') return sendText(ctx, 200, 'local content service\n');
      return sendText(ctx, 404, 'not found\n');
    } catch (err) {
      process.stderr.write(`local-cms: ${req.method} ${rawPath}: ${err.stack ?? err}\n`);
      if (!res.headersSent) sendText(ctx, 500, 'internal error\n');
      else res.destroy();
    }
  }

  // ---- operations shared by the admin API and the binding page ------------

  playlistFor(screen) {
    if (screen.demo && this.manifest) return demoPlaylist(this.addresses.cdnHost, this.manifest);
    return screen.playlist;
  }

  ensureDemoScreen() {
    if (this.manifest && !this.store.screens.has(DEMO_SCREEN_ID)) {
      this.store.createScreen({ id: DEMO_SCREEN_ID, name: '演示屏幕', demo: true });
    }
  }

  bindDevice(device, screenId, { by, channelName } = {}) {
    const screen = screenId === null
      ? this.store.createScreen({ name: `屏幕 ${device.deviceCode}`, demo: Boolean(this.manifest) })
      : this.store.requireScreen(screenId);
    const previousScreenId = device.screenId;
    this.store.bind(device, screen.id);
    this.events.append({
      type: 'device.bind', by, deviceId: device.deviceId, deviceCode: device.deviceCode, screenId: screen.id,
      previousScreenId, ...(channelName !== undefined ? { channelName } : {}),
    });
    return screen;
  }

  /** Unbinds a device; a connected player is told first (command "3") when `notify`. */
  unbindDevice(device, { notify = true } = {}) {
    const screenId = device.screenId;
    const notified = notify && screenId ? this.sendCommand(device, { type: '3', param: '' }, { by: 'unbind' }) : 0;
    const wasBound = this.store.unbind(device);
    this.events.append({ type: 'device.unbind', by: 'admin', ok: true, deviceId: device.deviceId, deviceCode: device.deviceCode, screenId, wasBound });
    this.channel.disconnectDevice(device.deviceId);
    return { unbound: wasBound, notified };
  }

  sendCommand(device, command, { asObject = false, by = 'admin' } = {}) {
    const delivered = this.channel.send(device.deviceId, command, { asObject });
    this.events.append({
      type: 'command.send', by, deviceId: device.deviceId, deviceCode: device.deviceCode,
      command: { type: command.type, param: command.param }, asObject, delivered,
    });
    return delivered;
  }

  reloadScreen(screen) {
    let delivered = 0;
    for (const device of this.store.devicesOfScreen(screen.id)) {
      if (this.channel.connections(device.deviceId) > 0) {
        delivered += this.sendCommand(device, { type: '1', param: '' }, { by: 'reload' });
      }
    }
    return delivered;
  }

  /** Makes the screens of one wall play `programs` in sync, the first screen as master. */
  createWall(body) {
    const { name, screens, count, programs, playConfig } = body;
    if (typeof name !== 'string' || !/^[A-Za-z0-9_-]{1,64}$/.test(name)) {
      throw new HttpError(400, 'name must be 1–64 letters, digits, "-" or "_"');
    }
    if ((screens === undefined) === (count === undefined)) throw new HttpError(400, 'give either screens (ids) or count');
    let ids;
    if (count !== undefined) {
      if (!Number.isInteger(count) || count < 1 || count > 64) throw new HttpError(400, 'count must be an integer from 1 to 64');
      ids = Array.from({ length: count }, (_, i) => `${name}-${i + 1}`);
    } else {
      if (!Array.isArray(screens) || screens.length === 0 || screens.some((id) => typeof id !== 'string')) {
        throw new HttpError(400, 'screens must be a non-empty list of screen ids');
      }
      for (const id of screens) this.store.requireScreen(id);
      ids = screens;
    }
    let list = programs;
    if (list === undefined) {
      if (!this.manifest) throw new HttpError(400, 'programs are required when the service runs without demo content');
      list = demoPrograms(this.addresses.cdnHost, this.manifest);
    }
    if (!Array.isArray(list)) throw new HttpError(400, 'programs must be a list of items');
    if (playConfig !== undefined && (playConfig === null || typeof playConfig !== 'object' || Array.isArray(playConfig))) {
      throw new HttpError(400, 'playConfig must be an object');
    }
    // Everything is checked; only now are screens made and changed.
    for (const id of ids) if (!this.store.screens.has(id)) this.store.createScreen({ id, name: id });
    const playlists = wallPlaylists(ids.length, list, playConfig);
    ids.forEach((id, i) => this.store.updateScreen(id, { wall: name, playlist: playlists[i] }));
    this.store.walls.delete(name);
    this.store.save();
    this.events.append({ type: 'wall.set', wall: name, screens: ids });
    return { wall: name, screens: ids.map((id) => this.screenView(this.store.requireScreen(id))) };
  }

  // ---- views -----------------------------------------------------------------

  deviceView(device) {
    const screen = device.screenId ? this.store.screens.get(device.screenId) : null;
    return {
      deviceId: device.deviceId,
      deviceCode: device.deviceCode,
      bound: Boolean(device.screenId),
      screenId: device.screenId,
      screenName: screen?.name ?? null,
      connections: this.channel.connections(device.deviceId),
      tokens: device.tokenHashes.length,
      registrations: device.registrations,
      registeredAt: device.registeredAt,
      boundAt: device.boundAt,
      lastSeenAt: device.lastSeenAt,
      resolution: device.resolution,
      info: device.info,
    };
  }

  deviceViews() {
    return [...this.store.devices.values()].map((d) => this.deviceView(d));
  }

  screenView(screen) {
    return { ...screen, devices: this.store.devicesOfScreen(screen.id).map((d) => d.deviceCode) };
  }

  wallViews() {
    const names = new Set([...this.store.walls.keys()].filter((k) => !k.startsWith('screen:')));
    for (const screen of this.store.screens.values()) if (screen.wall) names.add(screen.wall);
    return [...names].sort().map((wall) => ({
      wall,
      masterHost: this.store.walls.get(wall)?.host ?? null,
      screens: [...this.store.screens.values()].filter((s) => s.wall === wall).map((s) => s.id),
    }));
  }

  state() {
    return {
      addresses: this.addresses,
      devices: this.deviceViews(),
      screens: [...this.store.screens.values()].map((s) => this.screenView(s)),
      walls: this.wallViews(),
      faults: this.faults.snapshot(),
      lastEvent: this.events.seq,
      lastRequest: this.requests.seq,
    };
  }

  // ---- faults and reset ------------------------------------------------------

  addFault(body) {
    const rule = this.faults.add(body);
    this.events.append({ type: 'fault.add', rule });
    return rule;
  }

  async clearFaults() {
    await this.setDown(false);
    this.faults.clear();
    this.events.append({ type: 'fault.clear' });
    return this.faults.snapshot();
  }

  async setDown(mode) {
    const before = this.faults.down;
    this.faults.setDown(mode);
    if (mode === 'refuse' && before !== 'refuse') {
      this.publicServer.close();
      for (const socket of this.publicConnections) socket.destroy();
    } else if (mode !== 'refuse' && before === 'refuse') {
      await listen(this.publicServer, this.port, this.host);
    }
    if (mode !== before) this.events.append({ type: 'service.down', mode });
    return this.faults.snapshot();
  }

  async reset() {
    await this.setDown(false);
    this.faults.clear();
    this.channel.disconnectAll();
    this.store.clearAll();
    this.ensureDemoScreen();
    this.store.save();
    this.events.clear();
    this.requests.clear();
    const entry = this.events.append({ type: 'service.reset' });
    return { ok: true, seq: entry.seq };
  }

  async stop() {
    this.channel?.close();
    this.events?.wakeAll();
    this.requests?.wakeAll();
    const closing = [];
    for (const [server, open] of [[this.publicServer, this.publicConnections], [this.adminServer, this.adminConnections]]) {
      if (!server) continue;
      if (server.listening) closing.push(new Promise((resolve) => server.close(() => resolve())));
      for (const socket of open) socket.destroy();
    }
    await Promise.all(closing);
  }
}
