// Small HTTP helpers shared by the listeners. Every body of the public listener goes
// through `send` or `sendFile`, which apply the fault rule chosen for the request.
import fs from 'node:fs';

export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

/** Reads a request body up to `limit` bytes; a larger body is an HttpError 413. */
export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > limit) {
      reject(new HttpError(413, `request body larger than ${limit} bytes`));
      req.resume();
      return;
    }
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        failed = true;
        reject(new HttpError(413, `request body larger than ${limit} bytes`));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => failed || resolve(Buffer.concat(chunks)));
    req.on('error', (err) => failed || reject(err));
  });
}

/** Waits, ending early when the client goes away; resolves whether the client is still there. */
export function delay(ms, res) {
  return new Promise((resolve) => {
    if (res.destroyed) return resolve(false);
    const done = () => {
      clearTimeout(timer);
      res.off('close', done);
      resolve(!res.destroyed);
    };
    const timer = setTimeout(done, ms);
    res.on('close', done);
  });
}

function brokenLength(fault) {
  return fault && (fault.contentLength !== undefined || fault.cutAfterBytes !== undefined);
}

/**
 * Sends a whole body. Under a fault the declared Content-Length may be wrong or the
 * connection may close after `cutAfterBytes` body bytes; such a connection is never reused.
 */
export function send(ctx, status, headers, body) {
  const { req, res, fault } = ctx;
  const buffer = Buffer.isBuffer(body) ? body : Buffer.from(String(body), 'utf8');
  const head = { ...headers, 'content-length': fault?.contentLength ?? buffer.length };
  if (brokenLength(fault)) head.connection = 'close';
  res.writeHead(status, head);
  if (req.method === 'HEAD') {
    res.end();
    return;
  }
  if (fault?.cutAfterBytes !== undefined && fault.cutAfterBytes < buffer.length) {
    const part = buffer.subarray(0, fault.cutAfterBytes);
    ctx.bytes = part.length;
    ctx.cut = true;
    res.write(part, () => res.destroy());
    return;
  }
  ctx.bytes = buffer.length;
  res.end(buffer);
}

/** Streams bytes start..end (inclusive) of a file, with the same fault handling as `send`. */
export function sendFile(ctx, status, headers, file, start, end) {
  const { req, res, fault } = ctx;
  const length = end >= start ? end - start + 1 : 0;
  const head = { ...headers, 'content-length': fault?.contentLength ?? length };
  if (brokenLength(fault)) head.connection = 'close';
  res.writeHead(status, head);
  if (req.method === 'HEAD' || length === 0) {
    res.end();
    return;
  }
  let last = end;
  const cut = fault?.cutAfterBytes !== undefined && fault.cutAfterBytes < length;
  if (cut) {
    ctx.cut = true;
    if (fault.cutAfterBytes === 0) {
      res.write('', () => res.destroy());
      return;
    }
    last = start + fault.cutAfterBytes - 1;
  }
  const stream = fs.createReadStream(file, { start, end: last });
  stream.on('data', (chunk) => {
    ctx.bytes += chunk.length;
  });
  stream.on('error', () => res.destroy());
  res.on('close', () => stream.destroy());
  if (cut) {
    stream.pipe(res, { end: false });
    stream.on('end', () => res.write('', () => res.destroy()));
  } else {
    stream.pipe(res);
  }
}

export function sendJson(ctx, status, value, extraHeaders = {}) {
  send(ctx, status, { 'content-type': 'application/json; charset=utf-8', ...extraHeaders }, JSON.stringify(value));
}

export function sendHtml(ctx, status, html) {
  send(ctx, status, {
    'content-type': 'text/html; charset=utf-8',
    'cache-control': 'no-store',
    'content-security-policy': "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:",
    'x-content-type-options': 'nosniff',
  }, html);
}

export function sendText(ctx, status, text) {
  send(ctx, status, { 'content-type': 'text/plain; charset=utf-8' }, text);
}

export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

/**
 * Applies the parts of a fault rule that act before the answer: closing the connection
 * at once, a delay, an error status. Returns whether the request should still be answered.
 */
export async function leadingFaults(ctx) {
  const { fault, res } = ctx;
  if (!fault) return true;
  if (fault.drop) {
    ctx.cut = true;
    res.destroy();
    return false;
  }
  if (fault.delayMs && !(await delay(fault.delayMs, res))) return false;
  if (fault.status) {
    send(ctx, fault.status, { 'content-type': 'text/plain; charset=utf-8', 'access-control-allow-origin': '*' },
      `injected fault: HTTP ${fault.status}\n`);
    return false;
  }
  return true;
}
