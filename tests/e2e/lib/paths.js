// Where things are: the repository, the player binary, the run's scratch folder.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

/** The desktop-player binary: $PLAYER_BIN, else the dev build. */
export function playerBinary() {
  const candidates = [process.env.PLAYER_BIN, path.join(REPO_ROOT, 'build/dev/desktop-player')].filter(Boolean);
  for (const candidate of candidates) {
    if (fs.existsSync(candidate)) return path.resolve(candidate);
  }
  throw new Error(`desktop-player not found (tried ${candidates.join(', ')}); build it or set PLAYER_BIN`);
}

/** A fresh folder for one test file's profiles, service data and screenshots. */
export function scratchDir(label) {
  const base = process.env.E2E_WORK_DIR || os.tmpdir();
  fs.mkdirSync(base, { recursive: true });
  return fs.mkdtempSync(path.join(base, `e2e-${label}-`));
}
