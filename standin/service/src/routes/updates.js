// Application updates, interface bundles and the client configuration.
//   GET /api/client/config                 {"min_version"} (no token)
//   GET /stable/latest.json                the update manifest (version 0.11.1 until a newer
//                                          one is published)
//   GET /artifacts/<name>                  the published update package
//   GET /api/updates/<sequence>?channel=   204, or the newer bundle's manifest
//   GET /bundles/<sequence>.zip            the published bundle
// Test controls:
//   POST /__control/client-config {min_version, delay_ms}
//   POST /__control/app-update {version, files: {name: text}, tamper, chunk_delay_ms}
//   POST /__control/bundle {sequence, min_app_version, files: {name: text}, mode:
//        "valid" | "bad-signature" | "escape"}
import { strToU8, zipSync } from 'fflate';
import { readJson, sendBytes, sendError, sendJson, sendNoContent } from '../http.js';
import { signBytes } from '../minisign.js';

const MTIME = new Date('2026-01-01T00:00:00Z');

function zipOf(files) {
  const tree = {};
  for (const [name, entry] of Object.entries(files)) {
    const text = typeof entry === 'string' ? entry : entry.text;
    const mode = typeof entry === 'string' ? 0o100644 : entry.mode;
    tree[name] = [strToU8(text), { os: 3, attrs: mode << 16, mtime: MTIME }];
  }
  return Buffer.from(zipSync(tree, { level: 6 }));
}

function reset(state) {
  state.clientConfig = { min_version: '', delay_ms: 0 };
  state.appUpdate = null;
  state.bundle = null;
}

export function register(router, service) {
  const state = service.state;
  reset(state);
  service.onReset.push(() => reset(state));

  router.get('/api/client/config', async (request, response) => {
    const { min_version, delay_ms } = state.clientConfig;
    if (delay_ms > 0) await new Promise((resolve) => setTimeout(resolve, delay_ms));
    sendJson(response, 200, { min_version });
  });

  router.post('/__control/client-config', async (request, response) => {
    const body = (await readJson(request).catch(() => null)) ?? {};
    state.clientConfig = { min_version: String(body.min_version ?? ''), delay_ms: Number(body.delay_ms ?? 0) };
    sendJson(response, 200, state.clientConfig);
  });

  router.post('/__control/app-update', async (request, response) => {
    const body = (await readJson(request, 64 * 1024 * 1024).catch(() => null)) ?? {};
    const version = String(body.version ?? '');
    const files = {};
    for (const [name, text] of Object.entries(body.files ?? {})) files[name] = { text, mode: 0o100755 };
    const bytes = zipOf(files);
    const name = `velquor-${version}-linux-x86_64.zip`;
    const signed = body.tamper ? Buffer.concat([bytes, Buffer.from('x')]) : bytes;
    state.appUpdate = { version, name, bytes, signature: signBytes('updater', signed), chunkDelay: body.chunk_delay_ms ?? 0 };
    sendJson(response, 200, { version, url: `${service.origin}/artifacts/${name}` });
  });

  router.get('/stable/latest.json', (request, response) => {
    const update = state.appUpdate;
    if (!update) {
      sendJson(response, 200, { version: '0.11.1', notes: '', pub_date: '2026-01-01T00:00:00Z', platforms: {} });
      return;
    }
    sendJson(response, 200, {
      version: update.version,
      notes: `Velquor ${update.version}`,
      pub_date: '2026-03-01T00:00:00Z',
      platforms: {
        'linux-x86_64': {
          url: `${service.origin}/artifacts/${update.name}`,
          signature: Buffer.from(update.signature).toString('base64'),
        },
      },
    });
  });

  router.get('/artifacts/:name', async (request, response, { params }) => {
    const update = state.appUpdate;
    if (!update || params.name !== update.name) {
      sendError(response, 404, 'no such package', 'not_found');
      return;
    }
    // Sent in chunks, so the program reports progress.
    response.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': update.bytes.length });
    const chunk = Math.max(1, Math.ceil(update.bytes.length / 8));
    for (let offset = 0; offset < update.bytes.length; offset += chunk) {
      response.write(update.bytes.subarray(offset, offset + chunk));
      if (update.chunkDelay > 0) await new Promise((resolve) => setTimeout(resolve, update.chunkDelay));
    }
    response.end();
  });

  router.post('/__control/bundle', async (request, response) => {
    const body = (await readJson(request, 64 * 1024 * 1024).catch(() => null)) ?? {};
    const sequence = Number(body.sequence);
    const minApp = String(body.min_app_version ?? '0.11.0');
    const files = { ...(body.files ?? {}) };
    files['bundle.json'] = JSON.stringify({ sequence, version: `bundle-${sequence}`, min_app_version: minApp });
    if (body.mode === 'escape') files['../escaped.txt'] = 'outside';
    const bytes = zipOf(files);
    const signed = body.mode === 'bad-signature' ? Buffer.concat([bytes, Buffer.from('x')]) : bytes;
    state.bundle = { sequence, minApp, bytes, signature: signBytes('hotswap', signed) };
    sendJson(response, 200, { sequence });
  });

  router.get('/api/updates/:sequence', (request, response, { params }) => {
    const bundle = state.bundle;
    if (!bundle || Number(params.sequence) >= bundle.sequence) {
      sendNoContent(response);
      return;
    }
    sendJson(response, 200, {
      sequence: bundle.sequence,
      version: `bundle-${bundle.sequence}`,
      min_app_version: bundle.minApp,
      url: `${service.origin}/bundles/${bundle.sequence}.zip`,
      signature: bundle.signature,
    });
  });

  router.get('/bundles/:file', (request, response, { params }) => {
    const bundle = state.bundle;
    if (!bundle || params.file !== `${bundle.sequence}.zip`) {
      sendError(response, 404, 'no such bundle', 'not_found');
      return;
    }
    sendBytes(response, 200, bundle.bytes, 'application/zip');
  });
}
