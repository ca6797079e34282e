// Playlist cipher, device tokens and device codes.
import crypto from 'node:crypto';
import { DEVICE_CODE_ALPHABET, DEVICE_CODE_LENGTH } from './config.js';

/** Encrypts a playlist value: JSON text → UTF-8 → AES-128-CBC with PKCS#7 → Base64. */
export function encryptPlaylist(value, { key, iv }) {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  const cipher = crypto.createCipheriv('aes-128-cbc', key, iv);
  return Buffer.concat([cipher.update(text, 'utf8'), cipher.final()]).toString('base64');
}

/** The inverse of encryptPlaylist; throws on a text that does not decrypt or parse. */
export function decryptPlaylist(text, { key, iv }) {
  const decipher = crypto.createDecipheriv('aes-128-cbc', key, iv);
  const plain = Buffer.concat([decipher.update(Buffer.from(text, 'base64')), decipher.final()]);
  return JSON.parse(plain.toString('utf8'));
}

/** A new device token: 32 hexadecimal digits from the system's random generator. */
export function newToken() {
  return crypto.randomBytes(16).toString('hex');
}

/** Tokens are kept only as their SHA-256; this is the stored form. */
export function tokenHash(token) {
  return crypto.createHash('sha256').update(String(token), 'utf8').digest('hex');
}

/** A short, non-reversible name of a token for logs and the admin view. */
export function tokenId(token) {
  return tokenHash(token).slice(0, 12);
}

/** A random device code from the unambiguous alphabet, without modulo bias. */
export function newDeviceCode(length = DEVICE_CODE_LENGTH) {
  const alphabet = DEVICE_CODE_ALPHABET;
  const limit = 256 - (256 % alphabet.length);
  let code = '';
  while (code.length < length) {
    for (const byte of crypto.randomBytes(length * 2)) {
      if (byte < limit && code.length < length) code += alphabet[byte % alphabet.length];
    }
  }
  return code;
}

export function sha256File(path, fs) {
  return new Promise((resolve, reject) => {
    const hash = crypto.createHash('sha256');
    fs.createReadStream(path)
      .on('error', reject)
      .on('data', (chunk) => hash.update(chunk))
      .on('end', () => resolve(hash.digest('hex')));
  });
}
