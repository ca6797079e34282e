// Append-only logs with sequence numbers: the event log (what the player did) and
// the request log (every HTTP request the public listener answered). Readers ask
// for entries after a sequence number and may wait for the next matching one.
import fs from 'node:fs';

export class SequencedLog {
  constructor({ capacity, file = null, onAppend = null } = {}) {
    this.capacity = capacity;
    this.entries = [];
    this.seq = 0;
    this.waiters = new Set();
    this.file = file;
    this.onAppend = onAppend;
  }

  /** Appends an entry; returns it with its `seq` and `time` (ms since the epoch). */
  append(fields) {
    const entry = { seq: ++this.seq, time: Date.now(), ...fields };
    this.entries.push(entry);
    if (this.entries.length > this.capacity) {
      this.entries.splice(0, this.entries.length - this.capacity);
    }
    if (this.file) {
      try {
        fs.appendFileSync(this.file, `${JSON.stringify(entry)}\n`);
      } catch {
        // The file is a convenience copy; the in-memory log stays authoritative.
      }
    }
    this.onAppend?.(entry);
    for (const waiter of [...this.waiters]) {
      if (waiter.matches(entry)) waiter.wake();
    }
    return entry;
  }

  /** Entries with seq > since that pass `filter`, oldest first, at most `limit`. */
  read({ since = 0, filter = () => true, limit = Infinity } = {}) {
    const out = [];
    for (const entry of this.entries) {
      if (entry.seq > since && filter(entry)) {
        out.push(entry);
        if (out.length >= limit) break;
      }
    }
    return out;
  }

  /**
   * Like read, but when nothing matches yet waits until a matching entry arrives,
   * the wait ends or `signal` aborts. Always resolves.
   */
  async readOrWait({ since = 0, filter = () => true, limit = Infinity, waitMs = 0, signal } = {}) {
    let found = this.read({ since, filter, limit });
    if (found.length > 0 || waitMs <= 0 || signal?.aborted) return found;
    await new Promise((resolve) => {
      const waiter = {
        matches: (entry) => entry.seq > since && filter(entry),
        wake: () => {
          clearTimeout(timer);
          this.waiters.delete(waiter);
          signal?.removeEventListener('abort', waiter.wake);
          resolve();
        },
      };
      const timer = setTimeout(waiter.wake, waitMs);
      this.waiters.add(waiter);
      signal?.addEventListener('abort', waiter.wake);
    });
    found = this.read({ since, filter, limit });
    return found;
  }

  /** Drops every entry; sequence numbers keep counting so readers never go back. */
  clear() {
    this.entries = [];
  }

  /** Ends every pending wait (on shutdown). */
  wakeAll() {
    for (const waiter of [...this.waiters]) waiter.wake();
  }
}
