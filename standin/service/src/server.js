// The HTTPS server: loads every route module of src/routes, answers requests from the
// route table, and keeps a log of the requests it received (for tests).
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { ensureCertificates, ensureUntrustedCertificate } from './certificates.js';
import { sendError } from './http.js';
import { answerInjected, awayFor, holdWhileAway } from './injected-answers.js';
import { answerInjectedFailure } from './injected-failures.js';
import { waitInjectedDelay } from './injected-delays.js';
import { Router } from './router.js';

const ROUTES_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), 'routes');
const MAX_LOGGED_REQUESTS = 10_000;

async function loadRoutes(router, service) {
  const modules = fs.readdirSync(ROUTES_DIR).filter((name) => name.endsWith('.js')).sort();
  for (const name of modules) {
    const module = await import(pathToFileURL(path.join(ROUTES_DIR, name)).href);
    if (typeof module.register !== 'function') throw new Error(`route module ${name} has no register()`);
    module.register(router, service);
  }
}

export async function startService({ port, host = '127.0.0.1', state }) {
  const certificates = ensureCertificates(state);
  const router = new Router();
  // Shared by all route modules: `state` holds what the routes keep in memory.
  const service = {
    origin: null,
    caFile: certificates.caFile,
    stateDir: state,
    requests: [],
    state: {},
    onReset: [],
  };
  await loadRoutes(router, service);

  const server = https.createServer({
    cert: fs.readFileSync(certificates.certFile),
    key: fs.readFileSync(certificates.keyFile),
  }, async (request, response) => {
    const url = new URL(request.url, 'https://stand-in.invalid');
    // A service that is away and cuts its calls never sees them: they are neither logged nor
    // counted. One that holds them logs them first.
    const away = url.pathname.startsWith('/__control/') ? null : awayFor(service, request);
    if (away === 'cut') return;
    if (!url.pathname.startsWith('/__control/')) {
      service.requests.push({
        method: request.method,
        path: url.pathname + url.search,
        headers: request.headers,
        time: Date.now(),
      });
      if (service.requests.length > MAX_LOGGED_REQUESTS) service.requests.shift();
    }
    if (away === 'hold') return holdWhileAway(service, request, response);
    if (!url.pathname.startsWith('/__control/')) {
      await waitInjectedDelay(service, request.method, url.pathname);
      if (answerInjected(service, request.method, url.pathname, request, response)) return;
      if (answerInjectedFailure(service, request.method, url.pathname, response)) return;
    }
    const { handler, params, pathMatched } = router.match(request.method, url.pathname);
    if (!handler) {
      sendError(response, pathMatched ? 405 : 404, pathMatched ? 'Method not allowed' : 'Not found', 'not_found');
      return;
    }
    try {
      await handler(request, response, { params, query: url.searchParams, service });
    } catch (error) {
      if (!response.headersSent) sendError(response, 500, `Internal error: ${error.message}`, 'internal');
      else response.destroy();
    }
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  // Which server certificate new connections get: the one the service's authority signed, or
  // a self-signed one that the program does not trust.
  service.useCertificate = (trusted) => {
    const files = trusted ? certificates : ensureUntrustedCertificate(state);
    server.setSecureContext({ cert: fs.readFileSync(files.certFile), key: fs.readFileSync(files.keyFile) });
  };
  const address = server.address();
  const shownHost = address.family === 'IPv6' ? `[${address.address}]` : address.address;
  service.origin = `https://${shownHost}:${address.port}`;
  service.close = () => new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections();
  });
  return service;
}
