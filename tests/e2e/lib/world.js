// What one test file sets up: a scratch folder, the test media, the local
// service, and players each on an X display of their own; all of it ended
// again in `close`, also when a test fails.
import fs from 'node:fs';
import path from 'node:path';
import { installExitHooks } from './proc.js';
import { scratchDir } from './paths.js';
import { ensureTestMedia, mediaItems } from './media.js';
import { LocalService } from './service.js';
import { Player, profileConfig } from './player.js';
import { Xvfb } from './xvfb.js';

export class World {
  static async open(label, { serviceOptions = {} } = {}) {
    installExitHooks();
    const world = new World(label);
    try {
      world.media = await ensureTestMedia();
      world.service = await LocalService.start({
        dataDir: path.join(world.dir, 'service'),
        mediaDir: world.media.mediaDir,
        ...serviceOptions,
      });
      world.items = mediaItems(world.service.cdnHost, world.media.files);
    } catch (error) {
      await world.close();
      throw error;
    }
    return world;
  }

  constructor(label) {
    this.label = label;
    this.dir = scratchDir(label);
    this.players = [];
    this.displays = [];
    this.service = null;
  }

  /** A player on a new display with a fresh profile pointing at the service. */
  async newPlayer(name, { config = {}, env = {}, screen, probe = true } = {}) {
    const xvfb = await Xvfb.start(screen ? { screen } : {});
    this.displays.push(xvfb);
    const player = new Player({ name, dir: path.join(this.dir, name), xvfb, env, probe });
    player.writeConfig(profileConfig(this.service, config));
    this.players.push(player);
    return player;
  }

  /** Starts the service again on the port it had (after a test stopped it). */
  async restartService(options = {}) {
    await this.service?.stop();
    this.service = await LocalService.start({
      dataDir: path.join(this.dir, 'service'),
      mediaDir: this.media.mediaDir,
      port: this.service.port,
      ...options,
    });
    return this.service;
  }

  /** Saves a screenshot of every display under the scratch folder (for a failing test). */
  async saveScreens(tag) {
    const saved = [];
    for (const player of this.players) {
      try {
        const frame = await player.screenshot();
        saved.push(frame.savePng(path.join(this.dir, `${tag}-${player.name}.png`)));
      } catch {
        // The display may be gone already.
      }
    }
    return saved;
  }

  async close() {
    await this.onClose?.();
    for (const player of this.players) await player.stop().catch(() => {});
    for (const xvfb of this.displays) await xvfb.stop().catch(() => {});
    await this.service?.stop().catch(() => {});
    if (process.env.E2E_KEEP !== '1' && this.failures === 0) fs.rmSync(this.dir, { recursive: true, force: true });
  }

  failures = 0;
}

/**
 * Registers `before`/`after` hooks on a node:test suite that open and close a
 * World; the returned object's `world` is filled in once it is open. Failed
 * tests leave their screens and logs in the scratch folder.
 */
export function useWorld(hooks, label, options) {
  const holder = { world: null };
  hooks.before(async () => {
    holder.world = await World.open(label, options);
  });
  hooks.afterEach(async (t) => {
    // node:test passes the test context; a failed test keeps its traces.
    if (holder.world && t && t.passed === false) {
      holder.world.failures += 1;
      const saved = await holder.world.saveScreens(`failed-${String(t.name).replace(/\W+/g, '_').slice(0, 40)}`);
      console.error(`# kept for inspection: ${holder.world.dir} ${saved.map((f) => path.basename(f)).join(' ')}`);
    }
  });
  hooks.after(async () => {
    await holder.world?.close();
  });
  return holder;
}

/** Appends one measured figure for the run's summary. */
export function recordFigure(name, value) {
  const file = process.env.E2E_FIGURES;
  const line = JSON.stringify({ name, value, at: new Date().toISOString() });
  if (file) fs.appendFileSync(file, `${line}\n`);
  console.log(`# figure ${line}`);
}
