// Child processes of the system tests. Every process starts in its own
// process group and is recorded in the run's pid folder, so that the suite's
// runner can end whatever a crashed test file left behind. Processes are only
// ever ended by their own group id.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { once } from 'node:events';
import { setTimeout as delay } from 'node:timers/promises';

const live = new Set();

function pidDir() {
  const dir = process.env.E2E_PID_DIR;
  if (!dir) return null;
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

function signalGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
  } catch {
    // Already gone.
  }
}

/**
 * A process in a group of its own. `exited` resolves with {code, signal} when
 * the group leader ends; `stop()` ends the whole group (SIGTERM, then SIGKILL
 * after `graceMs`).
 */
export class Child {
  constructor(name, command, args, options = {}) {
    this.name = name;
    this.proc = spawn(command, args, { ...options, detached: true });
    this.pid = this.proc.pid;
    if (this.pid === undefined) throw new Error(`${name}: ${command} did not start`);
    this.exit = null;
    this.exited = new Promise((resolve) => {
      this.proc.once('exit', (code, signal) => {
        this.exit = { code, signal };
        resolve(this.exit);
      });
      this.proc.once('error', (error) => {
        this.exit = { code: null, signal: null, error };
        resolve(this.exit);
      });
    });
    live.add(this);
    const dir = pidDir();
    this.pidFile = dir ? path.join(dir, `${this.pid}`) : null;
    if (this.pidFile) fs.writeFileSync(this.pidFile, `${name}\n`);
  }

  get running() {
    return this.exit === null;
  }

  /** Ends the process group and waits until no member is left. */
  async stop({ signal = 'SIGTERM', graceMs = 5000 } = {}) {
    if (groupAlive(this.pid)) {
      signalGroup(this.pid, signal);
      const deadline = Date.now() + graceMs;
      while (groupAlive(this.pid) && Date.now() < deadline) await delay(50);
      if (groupAlive(this.pid)) signalGroup(this.pid, 'SIGKILL');
      const killDeadline = Date.now() + 5000;
      while (groupAlive(this.pid) && Date.now() < killDeadline) await delay(50);
    }
    if (this.running) await Promise.race([this.exited, delay(2000, null, { ref: false })]);
    this.forget();
  }

  forget() {
    live.delete(this);
    if (this.pidFile) fs.rmSync(this.pidFile, { force: true });
  }
}

/** Ends every process group this process started and that is still recorded. */
export function killAllNow() {
  for (const child of live) {
    signalGroup(child.pid, 'SIGKILL');
    child.forget();
  }
}

/** Ends the groups a crashed run left in a pid folder (by recorded pid only). */
export function sweepPidDir(dir) {
  let swept = 0;
  let entries = [];
  try {
    entries = fs.readdirSync(dir);
  } catch {
    return 0;
  }
  for (const entry of entries) {
    const pgid = Number(entry);
    if (Number.isInteger(pgid) && pgid > 1 && groupAlive(pgid)) {
      signalGroup(pgid, 'SIGKILL');
      swept += 1;
    }
    fs.rmSync(path.join(dir, entry), { force: true });
  }
  return swept;
}

let hooked = false;
/** Makes sure child groups die with this process, also on Ctrl+C. */
export function installExitHooks() {
  if (hooked) return;
  hooked = true;
  process.once('exit', killAllNow);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.once(signal, () => {
      killAllNow();
      process.exit(130);
    });
  }
}

/** Runs a command to its end and returns {code, stdout (Buffer), stderr (text)}. */
export async function run(command, args, { input, timeoutMs = 60000, env, cwd } = {}) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'], env: env ?? process.env, cwd });
  const out = [];
  const err = [];
  child.stdout.on('data', (chunk) => out.push(chunk));
  child.stderr.on('data', (chunk) => err.push(chunk));
  if (input !== undefined) child.stdin.end(input);
  else child.stdin.end();
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  const [code] = await once(child, 'close');
  clearTimeout(timer);
  return { code, stdout: Buffer.concat(out), stderr: Buffer.concat(err).toString('utf8') };
}

/** Calls `onLine` for every complete line of a readable stream. */
export function readLines(stream, onLine) {
  let rest = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    rest += chunk;
    let index;
    while ((index = rest.indexOf('\n')) >= 0) {
      const line = rest.slice(0, index);
      rest = rest.slice(index + 1);
      onLine(line);
    }
  });
  stream.on('end', () => {
    if (rest) onLine(rest);
    rest = '';
  });
}

/** Polls `check` until it returns a truthy value or the deadline passes. */
export async function waitFor(check, { timeoutMs = 30000, intervalMs = 200, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await delay(intervalMs);
  }
}
