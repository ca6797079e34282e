// Stands in for a local network of separate machines. The sync master tells
// its slaves apart by the IP address they connect from, and every player of a
// test runs on this one host; so the slaves reach the master through this
// relay, which opens each upstream connection from an address of its own in
// 127.0.0.0/8 (all of it is local on Linux). Bytes pass through unchanged.
import net from 'node:net';

export class LanRelay {
  /** Starts a relay to `target` ("host:port") listening on 127.0.0.1. */
  static async start(target) {
    const relay = new LanRelay(target);
    await new Promise((resolve, reject) => {
      relay.server.once('error', reject);
      relay.server.listen(0, '127.0.0.1', resolve);
    });
    return relay;
  }

  constructor(target) {
    const at = target.lastIndexOf(':');
    this.targetHost = target.slice(0, at).replace(/^\[|\]$/g, '');
    this.targetPort = Number(target.slice(at + 1));
    this.sockets = new Set();
    this.sources = [];
    this.server = net.createServer((downstream) => this.#relay(downstream));
  }

  /** The address the slaves are given instead of the master's own. */
  get endpoint() {
    return `127.0.0.1:${this.server.address().port}`;
  }

  #relay(downstream) {
    const localAddress = `127.0.0.${10 + this.sources.length}`;
    this.sources.push(localAddress);
    const upstream = net.connect({ host: this.targetHost, port: this.targetPort, localAddress });
    for (const socket of [downstream, upstream]) {
      socket.setNoDelay(true);
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
      socket.on('error', () => {
        downstream.destroy();
        upstream.destroy();
      });
    }
    downstream.pipe(upstream);
    upstream.pipe(downstream);
  }

  async stop() {
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

/**
 * Points the wall's published master address at `host`, the way a device
 * does it: with a token of the master device (the device API hands a bound
 * device a fresh one for its code and id) and the sync-host call.
 */
export async function publishMasterHost(service, device, host) {
  const post = async (path, fields) => {
    const response = await fetch(`${service.apiHost}${path}`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams(fields).toString(),
    });
    const body = await response.json();
    if (body.code !== 1) throw new Error(`${path}: ${JSON.stringify(body)}`);
    return body.params;
  };
  const token = await post('/client/checkQrCodeBindState', { deviceId: device.id, deviceCode: device.code });
  if (typeof token !== 'string' || !token) throw new Error('the master device got no token');
  await post('/syncplay/updateHost', { authToken: token, host });
}
