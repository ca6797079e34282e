// Runs the system tests one file at a time, then ends whatever a crashed file
// left running (by recorded pid only) and prints the measured figures.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sweepPidDir } from './lib/proc.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const work = fs.mkdtempSync(path.join(process.env.E2E_WORK_DIR || os.tmpdir(), 'desktop-player-e2e-'));
const pidDir = path.join(work, 'pids');
const figures = path.join(work, 'figures.jsonl');
const files = process.argv.slice(2).length
  ? process.argv.slice(2)
  : fs.readdirSync(here).filter((name) => name.endsWith('.test.js')).sort();

const env = { ...process.env, E2E_PID_DIR: pidDir, E2E_WORK_DIR: work, E2E_FIGURES: figures };
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], { cwd: here, env, stdio: 'inherit' });

const swept = sweepPidDir(pidDir);
if (swept) console.log(`# ended ${swept} process group(s) left behind by a test file`);
if (fs.existsSync(figures)) {
  console.log('# figures');
  const total = { transitions: 0, frames: 0, mostlyBlack: 0 };
  for (const line of fs.readFileSync(figures, 'utf8').trim().split('\n')) {
    const { name, value } = JSON.parse(line);
    console.log(`#   ${name}: ${JSON.stringify(value)}`);
    if (value && typeof value.mostlyBlack === 'number') {
      total.transitions += value.transitions ?? 0;
      total.frames += value.frames ?? 0;
      total.mostlyBlack += value.mostlyBlack;
    }
  }
  console.log(`#   all screenshots checked for black: ${JSON.stringify(total)}`);
}
const kept = fs.readdirSync(work).filter((name) => name.startsWith('e2e-'));
if (kept.length) console.log(`# kept for inspection under ${work}: ${kept.join(' ')}`);
else fs.rmSync(work, { recursive: true, force: true });
process.exit(result.status ?? 1);
