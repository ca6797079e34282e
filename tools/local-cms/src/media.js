// The media host (the CDN of the local service): files of one folder under /media/,
// with single byte ranges, HEAD, CORS for the web view, and no way out of the folder.
import fs from 'node:fs';
import path from 'node:path';
import { leadingFaults, send, sendFile, sendText } from './http.js';

const CONTENT_TYPES = {
  '.mp4': 'video/mp4',
  '.m4v': 'video/mp4',
  '.m4s': 'video/iso.segment',
  '.webm': 'video/webm',
  '.ts': 'video/mp2t',
  '.m3u8': 'application/vnd.apple.mpegurl',
  '.mp3': 'audio/mpeg',
  '.aac': 'audio/aac',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
};

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-expose-headers': 'Content-Length, Content-Range, Accept-Ranges, ETag',
};

/**
 * Parses a Range header against a file size.
 * Returns null when the whole file is to be sent (no header, a header that is not one
 * valid byte range), { start, end } for one satisfiable range, or 'unsatisfiable'.
 */
export function parseRange(header, size) {
  if (typeof header !== 'string') return null;
  const match = /^\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*$/i.exec(header);
  if (!match) return null; // several ranges or another unit: answer with the whole file
  const [, first, last] = match;
  if (first === '' && last === '') return null;
  if (first === '') {
    const suffix = Number(last);
    if (suffix === 0 || size === 0) return 'unsatisfiable';
    return { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(first);
  const end = last === '' ? size - 1 : Number(last);
  if (last !== '' && end < start) return null;
  if (start >= size) return 'unsatisfiable';
  return { start, end: Math.min(end, size - 1) };
}

/**
 * Maps the part of a request path after /media/ (still percent-encoded) to a file
 * inside `root`. Returns { file, rel } or an { status, reason } refusal.
 */
export async function resolveMediaPath(root, encodedRelative) {
  const names = [];
  for (const segment of encodedRelative.split('/')) {
    if (segment === '') continue;
    let name;
    try {
      name = decodeURIComponent(segment);
    } catch {
      return { status: 400, reason: 'bad percent-encoding' };
    }
    if (name === '.' || name === '..' || /[/\\\0]/.test(name)) {
      return { status: 404, reason: 'path leaves the media folder' };
    }
    names.push(name);
  }
  if (names.length === 0) return { status: 404, reason: 'no file named' };
  let rootReal;
  let real;
  try {
    rootReal = await fs.promises.realpath(root);
    real = await fs.promises.realpath(path.join(rootReal, ...names));
  } catch {
    return { status: 404, reason: 'not found' };
  }
  if (!real.startsWith(rootReal + path.sep)) {
    return { status: 404, reason: 'path leaves the media folder' };
  }
  return { file: real, rel: names.join('/') };
}

export class MediaHost {
  constructor({ root, prefix = '/media/', events }) {
    this.root = root;
    this.prefix = prefix;
    this.events = events;
  }

  handles(rawPath) {
    return rawPath.startsWith(this.prefix);
  }

  async handle(ctx) {
    const { req, res } = ctx;
    const rawPath = ctx.rawPath;
    if (req.method === 'OPTIONS') return this.#preflight(ctx);
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      return send(ctx, 405, { allow: 'GET, HEAD, OPTIONS', 'content-type': 'text/plain' }, 'Method Not Allowed\n');
    }
    const range = req.headers.range ?? null;
    const event = { type: 'media.request', method: req.method, path: rawPath, range, status: null };
    res.on('close', () => {
      this.events.append({
        ...event,
        status: res.statusCode,
        bytes: ctx.bytes,
        complete: res.writableFinished && !ctx.cut,
        fault: ctx.fault?.id ?? null,
      });
    });
    if (!(await leadingFaults(ctx))) return;

    const resolved = await resolveMediaPath(this.root, rawPath.slice(this.prefix.length));
    if (resolved.status) return sendText(ctx, resolved.status, `${resolved.reason}\n`);
    let stat;
    try {
      stat = await fs.promises.stat(resolved.file);
    } catch {
      return sendText(ctx, 404, 'not found\n');
    }
    if (!stat.isFile()) return sendText(ctx, 404, 'not found\n');

    const size = stat.size;
    const etag = `"${size.toString(16)}-${Math.floor(stat.mtimeMs).toString(16)}"`;
    const lastModified = stat.mtime.toUTCString();
    const headers = {
      ...CORS,
      'content-type': CONTENT_TYPES[path.extname(resolved.file).toLowerCase()] ?? 'application/octet-stream',
      'accept-ranges': 'bytes',
      etag,
      'last-modified': lastModified,
      'cache-control': 'no-cache',
    };

    let wanted = parseRange(range, size);
    const ifRange = req.headers['if-range'];
    if (wanted && ifRange !== undefined && ifRange !== etag && ifRange !== lastModified) wanted = null;
    if (wanted && ctx.fault?.ignoreRange) wanted = null;

    if (wanted === 'unsatisfiable') {
      event.size = size;
      return send(ctx, 416, { ...headers, 'content-range': `bytes */${size}`, 'content-type': 'text/plain' },
        'Range Not Satisfiable\n');
    }
    if (wanted) {
      Object.assign(event, { start: wanted.start, end: wanted.end, size });
      return sendFile(ctx, 206, { ...headers, 'content-range': `bytes ${wanted.start}-${wanted.end}/${size}` },
        resolved.file, wanted.start, wanted.end);
    }
    Object.assign(event, { start: 0, end: size - 1, size });
    return sendFile(ctx, 200, headers, resolved.file, 0, size - 1);
  }

  #preflight(ctx) {
    const requested = ctx.req.headers['access-control-request-headers'];
    const allowHeaders = typeof requested === 'string' && /^[A-Za-z0-9_,\s-]*$/.test(requested) && requested.trim()
      ? requested
      : 'Range';
    ctx.res.writeHead(204, {
      ...CORS,
      'access-control-allow-methods': 'GET, HEAD, OPTIONS',
      'access-control-allow-headers': allowHeaders,
      'access-control-max-age': '600',
    });
    ctx.res.end();
  }
}
