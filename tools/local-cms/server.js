#!/usr/bin/env node
// Command line of the local content service. Prints one JSON line with its addresses
// on stdout when it is ready; everything else goes to stderr.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { startService } from './src/service.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));

const USAGE = `usage: node server.js [options]
  --host ADDR         address to listen on (default 127.0.0.1)
  --advertise HOST    host name in the printed addresses and demo playlists
  --port N            public port: device API, binding page, media, Socket.IO (default 0 = any)
  --admin-port N      admin page and admin API port (default 0 = any)
  --admin-host ADDR   address of the admin listener (default 127.0.0.1, whatever --host says)
  --data DIR          state and event log (default tools/local-cms/data)
  --media DIR         folder served under /media/ (default tools/local-cms/demo-media)
  --demo              make the demo content (first time only) and a demo screen "demo"
  --log-events        also print every event as a JSON line on stderr
  --help`;

function port(text, name) {
  if (!/^\d+$/.test(text) || Number(text) > 65535) throw new Error(`${name} must be a port number (0–65535)`);
  return Number(text);
}

async function main() {
  let values;
  try {
    ({ values } = parseArgs({
      options: {
        host: { type: 'string', default: '127.0.0.1' },
        advertise: { type: 'string' },
        port: { type: 'string', default: '0' },
        'admin-port': { type: 'string', default: '0' },
        'admin-host': { type: 'string', default: '127.0.0.1' },
        data: { type: 'string', default: path.join(HERE, 'data') },
        media: { type: 'string', default: path.join(HERE, 'demo-media') },
        demo: { type: 'boolean', default: false },
        'log-events': { type: 'boolean', default: false },
        help: { type: 'boolean', default: false },
      },
      strict: true,
    }));
    if (values.help) {
      process.stdout.write(`${USAGE}\n`);
      return;
    }
    values.port = port(values.port, '--port');
    values['admin-port'] = port(values['admin-port'], '--admin-port');
  } catch (err) {
    process.stderr.write(`local-cms: ${err.message}\n${USAGE}\n`);
    process.exit(2);
  }

  const service = await startService({
    host: values.host,
    advertise: values.advertise,
    port: values.port,
    adminPort: values['admin-port'],
    adminHost: values['admin-host'],
    dataDir: values.data,
    mediaDir: values.media,
    demo: values.demo,
    logEvents: values['log-events'] ? (entry) => process.stderr.write(`${JSON.stringify(entry)}\n`) : undefined,
  });
  process.stdout.write(`${JSON.stringify({ event: 'ready', ...service.addresses })}\n`);

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await service.stop();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((err) => {
  process.stderr.write(`local-cms: ${err.message}\n`);
  process.exit(1);
});
