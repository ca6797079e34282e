// A virtual X display of its own: Xvfb picks a free display number itself
// (-displayfd), so parallel runs and other people's displays never collide.
import { Child } from './proc.js';

/** 1280×720 is the smallest screen whose short edge passes the player's screen check. */
export const DEFAULT_SCREEN = process.env.E2E_SCREEN || '1280x720x24';

export class Xvfb {
  static async start({ screen = DEFAULT_SCREEN, timeoutMs = 20000 } = {}) {
    const child = new Child('Xvfb', 'Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.proc.stderr.setEncoding('utf8');
    child.proc.stderr.on('data', (chunk) => {
      stderr = (stderr + chunk).slice(-4000);
    });
    const number = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error(`Xvfb gave no display within ${timeoutMs} ms: ${stderr}`)), timeoutMs);
      child.proc.stdio[3].setEncoding('utf8');
      child.proc.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(Number(text.trim()));
        }
      });
      child.exited.then((exit) => {
        clearTimeout(timer);
        reject(new Error(`Xvfb ended (${JSON.stringify(exit)}): ${stderr}`));
      });
    }).catch(async (error) => {
      await child.stop();
      throw error;
    });
    const [width, height] = screen.split('x').map(Number);
    return new Xvfb(child, `:${number}`, width, height);
  }

  constructor(child, display, width, height) {
    this.child = child;
    this.display = display;
    this.width = width;
    this.height = height;
  }

  async stop() {
    await this.child.stop({ graceMs: 2000 });
  }
}
