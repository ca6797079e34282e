// Screenshots taken right when the deck switches items: the moment a black
// frame would show. Each switch that the page reports is sampled with a few
// frames in a row; mostly black frames are counted and kept as PNG files.
import path from 'node:path';
import { recordFigure } from './world.js';

export class TransitionSampler {
  /**
   * @param player the player whose switches are sampled
   * @param framesPerTransition screenshots taken back to back after each switch
   * @param keepDir where mostly black frames are saved
   */
  constructor(player, { framesPerTransition = 2, keepDir } = {}) {
    this.player = player;
    this.framesPerTransition = framesPerTransition;
    this.keepDir = keepDir ?? player.dir;
    this.transitions = 0;
    this.frames = 0;
    this.black = [];
    this.busy = Promise.resolve();
    // Created while an item is already on screen, every later change is a switch.
    this.seenActive = player.records.some((r) => r.kind === 'active' && r.active);
    this.stopped = false;
    this.listener = (record) => this.#onRecord(record);
    player.waiters.add(this.listener);
  }

  #onRecord(record) {
    if (this.stopped || record.kind !== 'active' || !record.active) return;
    // The first item appearing is not a switch between items.
    if (!this.seenActive) {
      this.seenActive = true;
      return;
    }
    this.transitions += 1;
    const label = `${this.transitions}`;
    this.busy = this.busy.then(() => this.#sample(label, record)).catch(() => {});
  }

  async #sample(label, record) {
    for (let i = 0; i < this.framesPerTransition; i += 1) {
      let frame;
      try {
        frame = await this.player.screenshot();
      } catch {
        return;
      }
      this.frames += 1;
      if (frame.mostlyBlack()) {
        const file = frame.savePng(path.join(this.keepDir, `black-${this.player.name}-${label}-${i}.png`));
        this.black.push({ file, switchedAt: record.t, takenAt: frame.takenAt, source: record.active.src });
      }
    }
  }

  /** Stops sampling new switches, waits for pending screenshots and records the figures. */
  async finish(figure) {
    this.stopped = true;
    this.player.waiters.delete(this.listener);
    await this.busy;
    const summary = { transitions: this.transitions, frames: this.frames, mostlyBlack: this.black.length };
    if (figure) recordFigure(figure, summary);
    return summary;
  }
}
