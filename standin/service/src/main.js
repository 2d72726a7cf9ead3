#!/usr/bin/env node
// The stand-in web service: a local HTTPS server for tests and demos.
//
//   node src/main.js [--port N] [--host 127.0.0.1] [--state DIR] [--ready-file FILE]
//
// --port 0 picks a free port. The port may also come from VELQUOR_STANDIN_PORT (default
// 3000) and the state folder from VELQUOR_STANDIN_STATE (default ./.standin-state). On its
// first run in a state folder the service creates its own certificate authority there
// (ca.crt) and a server certificate for 127.0.0.1 and localhost signed by it. Once it
// listens it prints
//   listening on https://127.0.0.1:<port>
//   ca <absolute path of ca.crt>
// and, with --ready-file, writes the same two lines to that file.
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';

import { startService } from './server.js';

function parseArgs(argv) {
  const options = {
    port: Number(process.env.VELQUOR_STANDIN_PORT ?? 3000),
    host: '127.0.0.1',
    state: process.env.VELQUOR_STANDIN_STATE ?? '.standin-state',
    readyFile: null,
  };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      i += 1;
      return argv[i];
    };
    if (arg === '--port') options.port = Number(value());
    else if (arg === '--host') options.host = value();
    else if (arg === '--state') options.state = value();
    else if (arg === '--ready-file') options.readyFile = value();
    else throw new Error(`unknown argument ${arg}`);
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) {
    throw new Error('the port must be an integer from 0 to 65535');
  }
  options.state = path.resolve(options.state);
  return options;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const service = await startService(options);
  const lines = `listening on ${service.origin}\nca ${service.caFile}\n`;
  if (options.readyFile) {
    const temporary = `${options.readyFile}.tmp`;
    fs.writeFileSync(temporary, lines);
    fs.renameSync(temporary, options.readyFile);
  }
  process.stdout.write(lines);
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main().catch((error) => {
  process.stderr.write(`stand-in service: ${error.message}\n`);
  process.exit(1);
});
