// One desktop-player process on its own X display with a temporary profile
// (config, cache and data folders), its stdout read for the page observer's
// records, and the helpers the tests use on it.
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { Child, readLines, run } from './proc.js';
import { playerBinary } from './paths.js';
import { PROBE_MARKER, PROBE_SCRIPT } from './probe.js';
import { screenshot } from './screen.js';

export const APP_ID = 'com.orvane.desktop-player';

/** The profile's config.json content for a player that talks to `service`. */
export function profileConfig(service, overrides = {}) {
  return {
    apiHost: service.apiHost,
    socketIoHost: service.socketIoHost,
    cdnHost: service.cdnHost,
    channelName: 'ORVANE',
    clientVersion: '0.1.0',
    authToken: '',
    deviceId: '',
    orientation: 1,
    // Small enough that the free-space check passes on any test machine.
    maxCacheBytes: 536870912,
    maxCacheFiles: 500,
    ...overrides,
  };
}

export class Player {
  /**
   * @param dir profile root (config/, cache/, data/, home/ and logs go there)
   * @param xvfb the display to show on
   * @param probe run the page observer (off: the player runs exactly as in production)
   */
  constructor({ name = 'player', dir, xvfb, env = {}, probe = true }) {
    this.probe = probe;
    this.name = name;
    this.dir = dir;
    this.xvfb = xvfb;
    this.extraEnv = env;
    this.records = [];
    this.waiters = new Set();
    this.child = null;
    this.starts = 0;
    this.configHome = path.join(dir, 'config');
    this.cacheHome = path.join(dir, 'cache');
    this.dataHome = path.join(dir, 'data');
    this.home = path.join(dir, 'home');
    this.runtimeDir = path.join(dir, 'runtime');
    for (const folder of [this.configHome, this.cacheHome, this.dataHome, this.home]) fs.mkdirSync(folder, { recursive: true });
    fs.mkdirSync(this.runtimeDir, { recursive: true, mode: 0o700 });
    this.configPath = path.join(this.configHome, APP_ID, 'config.json');
    this.cacheDir = path.join(this.cacheHome, APP_ID);
    this.probePath = path.join(dir, 'probe.js');
    fs.writeFileSync(this.probePath, PROBE_SCRIPT);
  }

  writeConfig(config) {
    fs.mkdirSync(path.dirname(this.configPath), { recursive: true });
    fs.writeFileSync(this.configPath, JSON.stringify(config, null, 2));
  }

  readConfig() {
    return JSON.parse(fs.readFileSync(this.configPath, 'utf8'));
  }

  get display() {
    return this.xvfb.display;
  }

  env() {
    return {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: this.home,
      DISPLAY: this.display,
      XDG_CONFIG_HOME: this.configHome,
      XDG_CACHE_HOME: this.cacheHome,
      XDG_DATA_HOME: this.dataHome,
      XDG_RUNTIME_DIR: this.runtimeDir,
      NO_AT_BRIDGE: '1',
      ...(this.probe ? { PLAYER_TEST_SCRIPT: this.probePath } : {}),
      ...(process.env.PLAYER_HW_ACCEL ? { PLAYER_HW_ACCEL: process.env.PLAYER_HW_ACCEL } : {}),
      ...this.extraEnv,
    };
  }

  /** The machine facts the player reports (its --print-environment option). */
  async environment() {
    const result = await run(playerBinary(), ['--print-environment'], { env: this.env(), timeoutMs: 60000 });
    if (result.code !== 0) throw new Error(`--print-environment failed (${result.code}): ${result.stderr}`);
    return JSON.parse(result.stdout.toString('utf8'));
  }

  /** Starts the player (inside a private session bus). Earlier records stay. */
  start() {
    if (this.child?.running) throw new Error(`${this.name} is already running`);
    this.starts += 1;
    const stdoutLog = fs.createWriteStream(path.join(this.dir, `stdout-${this.starts}.log`));
    const stderrLog = fs.createWriteStream(path.join(this.dir, `stderr-${this.starts}.log`));
    this.child = new Child(this.name, 'dbus-run-session', ['--', playerBinary()], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: this.env(),
    });
    this.startedAt = Date.now();
    const child = this.child;
    // The web view writes console messages to one of its output streams; read both.
    const reader = (log) => (line) => {
      log.write(`${line}\n`);
      const at = line.indexOf(PROBE_MARKER);
      if (at < 0) return;
      try {
        this.#record(JSON.parse(line.slice(at + PROBE_MARKER.length)));
      } catch {
        // A console line that only looks like a record.
      }
    };
    readLines(child.proc.stdout, reader(stdoutLog));
    readLines(child.proc.stderr, reader(stderrLog));
    return this;
  }

  #record(record) {
    record.index = this.records.length;
    this.records.push(record);
    for (const waiter of [...this.waiters]) waiter(record);
  }

  /** Position in the record list: later waits can start from here. */
  mark() {
    return this.records.length;
  }

  /** The latest record of a kind (optionally after a mark). */
  last(kind, since = 0) {
    for (let i = this.records.length - 1; i >= since; i -= 1) {
      if (this.records[i].kind === kind) return this.records[i];
    }
    return null;
  }

  /** Waits for the first record at or after `since` for which `match` holds. */
  waitRecord(match, { since = 0, timeoutMs = 60000, what = 'a page record' } = {}) {
    for (let i = since; i < this.records.length; i += 1) {
      if (match(this.records[i])) return Promise.resolve(this.records[i]);
    }
    return new Promise((resolve, reject) => {
      const child = this.child;
      const finish = (fn, value) => {
        clearTimeout(timer);
        this.waiters.delete(waiter);
        fn(value);
      };
      const waiter = (record) => {
        if (record.index >= since && match(record)) finish(resolve, record);
      };
      const timer = setTimeout(
        () => finish(reject, new Error(`${this.name}: timed out after ${timeoutMs} ms waiting for ${what}; last view: ${this.#lastViewText()}`)),
        timeoutMs,
      );
      this.waiters.add(waiter);
      child?.exited.then((exit) => {
        if (this.waiters.has(waiter)) {
          finish(reject, new Error(`${this.name} ended (${JSON.stringify(exit)}) while waiting for ${what}; last view: ${this.#lastViewText()}`));
        }
      });
    });
  }

  #lastViewText() {
    const view = this.last('view');
    return view ? JSON.stringify({ phase: view.phase, toast: view.toast, text: view.text.slice(0, 400) }) : 'none';
  }

  /** Waits for a view record in the given phase (and with `match`). */
  waitPhase(phase, { since = 0, timeoutMs = 60000, match = () => true } = {}) {
    return this.waitRecord((r) => r.kind === 'view' && r.phase === phase && match(r), {
      since,
      timeoutMs,
      what: `phase ${phase}`,
    });
  }

  /** Waits until the page shows `text` somewhere (body text or toast). */
  waitText(text, { since = 0, timeoutMs = 60000 } = {}) {
    return this.waitRecord((r) => r.kind === 'view' && (r.text.includes(text) || r.toast.includes(text)), {
      since,
      timeoutMs,
      what: `text "${text}"`,
    });
  }

  /** Waits until the active slot shows a source for which `match` holds. */
  waitActive(match, { since = 0, timeoutMs = 60000, what = 'an item on screen' } = {}) {
    return this.waitRecord((r) => r.kind === 'active' && r.active && match(r.active), { since, timeoutMs, what });
  }

  screenshot() {
    return screenshot(this.display, this.xvfb);
  }

  /**
   * A screenshot away from any switch: taken once the item on screen has been
   * there for `settleMs`, and again when the deck switched while it was taken.
   * Returns {frame, active} with the record of the item on screen.
   */
  async settledScreenshot({ settleMs = 1000, timeoutMs = 60000 } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      if (Date.now() > deadline) throw new Error(`${this.name}: no settled screen within ${timeoutMs} ms`);
      const active = this.last('active');
      const age = active ? Date.now() - active.t : 0;
      if (!active || age < settleMs) {
        await delay(Math.max(50, settleMs - age));
        continue;
      }
      const frame = await this.screenshot();
      if (this.last('active') === active) return { frame, active };
    }
  }

  /** A real mouse click (xdotool) in the middle of the button with this text, as last reported. */
  async clickButton(text, { since = 0, timeoutMs = 30000 } = {}) {
    const view = await this.waitRecord(
      (r) => r.kind === 'view' && r.buttons.some((b) => b.text === text && !b.disabled && b.w > 0),
      { since, timeoutMs, what: `button "${text}"` },
    );
    const button = view.buttons.find((b) => b.text === text);
    const x = Math.round(button.x + button.w / 2);
    const y = Math.round(button.y + button.h / 2);
    const result = await run('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1'], {
      env: { ...process.env, DISPLAY: this.display },
    });
    if (result.code !== 0) throw new Error(`xdotool click at ${x},${y} failed: ${result.stderr}`);
  }

  /** Waits for the process to end by itself; returns its exit code. */
  async waitExit({ timeoutMs = 30000 } = {}) {
    const exit = await Promise.race([this.child.exited, delay(timeoutMs, null, { ref: false })]);
    if (!exit) throw new Error(`${this.name} did not end within ${timeoutMs} ms`);
    await this.child.stop({ graceMs: 1000 });
    return exit;
  }

  get running() {
    return Boolean(this.child?.running);
  }

  async stop() {
    if (this.child) await this.child.stop({ graceMs: 3000 });
  }

  /** The desktop-player process itself (the session bus wrapper's child). */
  playerPid() {
    if (!this.child?.running) return null;
    for (const pid of descendants(this.child.pid)) {
      try {
        if (fs.readlinkSync(`/proc/${pid}/exe`).endsWith('/desktop-player')) return pid;
      } catch {
        // Gone meanwhile.
      }
    }
    return null;
  }

  /** Resident memory of the player and every process under it, in bytes (RSS and PSS sums). */
  memory() {
    const root = this.playerPid();
    if (!root) return null;
    const pids = [root, ...descendants(root)];
    let rss = 0;
    let pss = 0;
    const processes = [];
    for (const pid of pids) {
      try {
        const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
        const kb = (field) => Number((rollup.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm')) ?? [0, 0])[1]) * 1024;
        const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
        rss += kb('Rss');
        pss += kb('Pss');
        processes.push({ pid, comm, rss: kb('Rss'), pss: kb('Pss') });
      } catch {
        // Ended meanwhile.
      }
    }
    return { rss, pss, processes };
  }
}

/** Every process below `pid` in the parent tree. */
export function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // Ended meanwhile.
    }
  }
  const out = [];
  const queue = [pid];
  while (queue.length) {
    const next = queue.shift();
    for (const child of children.get(next) ?? []) {
      out.push(child);
      queue.push(child);
    }
  }
  return out;
}
