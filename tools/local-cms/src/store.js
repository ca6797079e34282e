// Devices, screens and walls, kept in memory and written to state.json on change.
// Tokens are stored only as hashes: a device that needs its token again gets a new one.
import fs from 'node:fs';
import path from 'node:path';
import { newDeviceCode, newToken, tokenHash } from './crypto.js';

const SCREEN_ID = /^[A-Za-z0-9_-]{1,64}$/;
const STATE_VERSION = 1;
const SCREEN_FIELDS = new Set(['id', 'name', 'playlist', 'demo', 'playDirection', 'unbindDisable', 'wall']);

export class StoreError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export class Store {
  constructor({ file = null, tokensKept = 16 } = {}) {
    this.file = file;
    this.tokensKept = tokensKept;
    this.clearAll();
    if (file) this.load();
  }

  clearAll() {
    this.devices = new Map(); // deviceId → device record
    this.screens = new Map(); // screen id → screen record
    this.walls = new Map(); // wall key → { host, updatedAt, deviceId }
    this.screenCounter = 0;
  }

  load() {
    let text;
    try {
      text = fs.readFileSync(this.file, 'utf8');
    } catch (err) {
      if (err.code === 'ENOENT') return;
      throw err;
    }
    let state;
    try {
      state = JSON.parse(text);
    } catch (err) {
      throw new Error(`${this.file} is not valid JSON: ${err.message}`);
    }
    if (state?.version !== STATE_VERSION) {
      throw new Error(`${this.file} has an unknown layout (version ${state?.version})`);
    }
    for (const d of state.devices ?? []) this.devices.set(d.deviceId, d);
    for (const s of state.screens ?? []) this.screens.set(s.id, s);
    for (const [key, wall] of Object.entries(state.walls ?? {})) this.walls.set(key, wall);
    this.screenCounter = state.screenCounter ?? 0;
  }

  save() {
    if (!this.file) return;
    const state = {
      version: STATE_VERSION,
      screenCounter: this.screenCounter,
      devices: [...this.devices.values()],
      screens: [...this.screens.values()],
      walls: Object.fromEntries(this.walls),
    };
    const tmp = `${this.file}.tmp`;
    fs.mkdirSync(path.dirname(this.file), { recursive: true });
    fs.writeFileSync(tmp, JSON.stringify(state, null, 2));
    fs.renameSync(tmp, this.file);
  }

  // ---- devices -------------------------------------------------------------

  /** Registers a device by its id, or refreshes its facts; the device code never changes. */
  registerDevice(deviceId, info) {
    let device = this.devices.get(deviceId);
    const created = !device;
    const now = Date.now();
    if (!device) {
      device = {
        deviceId,
        deviceCode: this.#uniqueDeviceCode(),
        screenId: null,
        tokenHashes: [],
        registeredAt: now,
        boundAt: null,
        registrations: 0,
        info: {},
        resolution: null,
        lastSeenAt: now,
      };
      this.devices.set(deviceId, device);
    }
    device.registrations += 1;
    device.info = info;
    device.lastSeenAt = now;
    this.save();
    return { device, created };
  }

  #uniqueDeviceCode() {
    const taken = new Set([...this.devices.values()].map((d) => d.deviceCode));
    for (;;) {
      const code = newDeviceCode();
      if (!taken.has(code)) return code;
    }
  }

  /** Finds a device by its id or by its code (case and "-" separators ignored). */
  findDevice(ref) {
    if (typeof ref !== 'string' || ref === '') return null;
    const byId = this.devices.get(ref);
    if (byId) return byId;
    const code = normaliseDeviceCode(ref);
    for (const device of this.devices.values()) {
      if (device.deviceCode === code) return device;
    }
    return null;
  }

  requireDevice(ref) {
    const device = this.findDevice(ref);
    if (!device) throw new StoreError(404, `unknown device: ${ref}`);
    return device;
  }

  /** The bound device that holds this token, or null. */
  deviceByToken(token) {
    if (typeof token !== 'string' || token === '') return null;
    const hash = tokenHash(token);
    for (const device of this.devices.values()) {
      if (device.screenId && device.tokenHashes.includes(hash)) return device;
    }
    return null;
  }

  /**
   * Hands a bound device a new token. Earlier tokens stay valid (a player may still be
   * using one while it asks again) until the device is unbound or too many newer ones exist.
   */
  issueToken(device) {
    if (!device.screenId) throw new StoreError(409, `device ${device.deviceCode} is not bound`);
    const token = newToken();
    device.tokenHashes.push(tokenHash(token));
    if (device.tokenHashes.length > this.tokensKept) {
      device.tokenHashes.splice(0, device.tokenHashes.length - this.tokensKept);
    }
    this.save();
    return token;
  }

  bind(device, screenId) {
    const screen = this.requireScreen(screenId);
    if (device.screenId !== screen.id) {
      device.screenId = screen.id;
      device.boundAt = Date.now();
      this.save();
    }
    return screen;
  }

  /** Unbinds a device and revokes all its tokens; returns whether it was bound. */
  unbind(device) {
    const wasBound = device.screenId !== null;
    device.screenId = null;
    device.boundAt = null;
    device.tokenHashes = [];
    this.save();
    return wasBound;
  }

  setResolution(device, width, height) {
    device.resolution = { width, height, at: Date.now() };
    this.save();
  }

  touch(device) {
    device.lastSeenAt = Date.now();
  }

  // ---- screens -------------------------------------------------------------

  createScreen(fields = {}) {
    if (fields === null || typeof fields !== 'object' || Array.isArray(fields)) {
      throw new StoreError(400, 'screen fields must be a JSON object');
    }
    let id = fields.id;
    if (id === undefined || id === null || id === '') {
      do {
        this.screenCounter += 1;
        id = `screen-${this.screenCounter}`;
      } while (this.screens.has(id));
    } else if (typeof id !== 'string' || !SCREEN_ID.test(id)) {
      throw new StoreError(400, 'screen id must be 1–64 letters, digits, "-" or "_"');
    } else if (this.screens.has(id)) {
      throw new StoreError(409, `screen ${id} already exists`);
    }
    const screen = {
      id,
      name: id,
      playlist: { main: [] },
      demo: false,
      playDirection: 1,
      unbindDisable: false,
      wall: null,
      createdAt: Date.now(),
    };
    applyScreenFields(screen, { ...fields, id });
    this.screens.set(id, screen);
    this.save();
    return screen;
  }

  requireScreen(id) {
    const screen = this.screens.get(id);
    if (!screen) throw new StoreError(404, `unknown screen: ${id}`);
    return screen;
  }

  updateScreen(id, fields) {
    const screen = this.requireScreen(id);
    const copy = structuredClone(screen);
    applyScreenFields(copy, fields); // validates everything before anything changes
    Object.assign(screen, copy);
    this.save();
    return screen;
  }

  deleteScreen(id) {
    this.requireScreen(id);
    const bound = this.devicesOfScreen(id);
    if (bound.length > 0) {
      throw new StoreError(409, `screen ${id} still has ${bound.length} bound device(s); unbind them first`);
    }
    this.screens.delete(id);
    this.save();
  }

  devicesOfScreen(id) {
    return [...this.devices.values()].filter((d) => d.screenId === id);
  }

  // ---- walls ---------------------------------------------------------------

  /** A screen belongs to its named wall, or forms a wall of its own. */
  wallKeyOf(screen) {
    return screen.wall || `screen:${screen.id}`;
  }

  setMasterHost(wallKey, host, deviceId) {
    this.walls.set(wallKey, { host, updatedAt: Date.now(), deviceId });
    this.save();
  }

  masterHost(wallKey) {
    return this.walls.get(wallKey)?.host ?? null;
  }
}

export function normaliseDeviceCode(text) {
  return String(text).replace(/[-\s]/g, '').toUpperCase();
}

/** Validates and applies the editable fields of a screen. */
function applyScreenFields(screen, fields) {
  if (fields === null || typeof fields !== 'object' || Array.isArray(fields)) {
    throw new StoreError(400, 'screen fields must be a JSON object');
  }
  for (const key of Object.keys(fields)) {
    if (!SCREEN_FIELDS.has(key)) throw new StoreError(400, `unknown screen field: ${key}`);
  }
  if ('id' in fields && fields.id !== screen.id) throw new StoreError(400, 'a screen id cannot change');
  if ('name' in fields) {
    if (typeof fields.name !== 'string' || fields.name.trim() === '' || fields.name.length > 200) {
      throw new StoreError(400, 'name must be a non-empty text of at most 200 characters');
    }
    screen.name = fields.name;
  }
  if ('playlist' in fields) {
    if (fields.playlist === undefined) throw new StoreError(400, 'playlist must be a JSON value');
    screen.playlist = fields.playlist;
    screen.demo = false;
  }
  if ('demo' in fields) {
    if (typeof fields.demo !== 'boolean') throw new StoreError(400, 'demo must be true or false');
    screen.demo = fields.demo;
  }
  if ('playDirection' in fields) {
    const v = fields.playDirection;
    if (v !== null && !Number.isSafeInteger(v)) {
      throw new StoreError(400, 'playDirection must be an integer (1–4 are the orientations) or null');
    }
    screen.playDirection = v;
  }
  if ('unbindDisable' in fields) {
    if (typeof fields.unbindDisable !== 'boolean') throw new StoreError(400, 'unbindDisable must be true or false');
    screen.unbindDisable = fields.unbindDisable;
  }
  if ('wall' in fields) {
    const v = fields.wall;
    if (v !== null && (typeof v !== 'string' || !SCREEN_ID.test(v))) {
      throw new StoreError(400, 'wall must be null or 1–64 letters, digits, "-" or "_"');
    }
    screen.wall = v;
  }
}
