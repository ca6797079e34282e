// Settings of the local content service that must agree with the player's build.

const DEFAULT_PLAYLIST_KEY = 'q7wz2mfr0tbx5pyd';
const DEFAULT_PLAYLIST_IV = 'u6gh1rwe3naq7ozs';

/**
 * Key and initialisation vector of the playlist cipher (AES-128-CBC). The player
 * reads the same two environment variables and falls back to the same values, so
 * both sides agree unless one of them is started with different settings.
 */
export function playlistCipherSettings(env = process.env) {
  return {
    key: cipherPart(env, 'PLAYER_PLAYLIST_KEY', DEFAULT_PLAYLIST_KEY),
    iv: cipherPart(env, 'PLAYER_PLAYLIST_IV', DEFAULT_PLAYLIST_IV),
  };
}

function cipherPart(env, name, fallback) {
  const value = env[name];
  if (value === undefined || value === '') return Buffer.from(fallback, 'latin1');
  const bytes = Buffer.from(value, 'utf8');
  if (bytes.length !== 16) {
    throw new Error(`${name} must be exactly 16 bytes (got ${bytes.length})`);
  }
  return bytes;
}

export const DEFAULTS = Object.freeze({
  host: '127.0.0.1',
  port: 0,
  adminPort: 0,
  // Engine.IO 3 closes a connection that stays silent for pingInterval + pingTimeout.
  // The player never pings on its own and sends its heartbeat every 50 s, so the
  // service pings it every pingInterval and allows a generous silence.
  pingIntervalMs: 25000,
  pingTimeoutMs: 60000,
  eventLogCapacity: 50000,
  requestLogCapacity: 50000,
  maxFormBytes: 256 * 1024,
  maxAdminBodyBytes: 4 * 1024 * 1024,
  maxWaitMs: 60000,
  tokensKeptPerDevice: 16,
});

/** The alphabet of device codes: no 0/O, 1/I/L that read alike on a screen. */
export const DEVICE_CODE_ALPHABET = 'ABCDEFGHJKMNPQRSTUVWXYZ23456789';
export const DEVICE_CODE_LENGTH = 9;
