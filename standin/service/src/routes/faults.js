// Misbehaving answers for download tests (not part of the real service):
//   /fault/redirect            302 to a real package
//   /fault/status/<code>       an empty answer with that status
//   /fault/announce-too-large  announces 64 MiB + 1 bytes and sends none
//   /fault/oversize?bytes=N    a chunked body of N bytes without a length
//   /fault/wrong-length        announces more bytes than it sends, then closes
//   /fault/truncated           a chunked body cut off in the middle
//   /fault/stall-body          the headers and a few bytes, then silence
//   /fault/stall-headers       accepts the request and never answers
// The connections a stall holds open end when the client gives up or the service stops.
import { skillPackage } from '../experts/packages.js';

const SAMPLE = () => skillPackage('1', 'pdf');
const MAX_STALL_MS = 10 * 60 * 1000;

function hold(request, response) {
  const timer = setTimeout(() => response.destroy(), MAX_STALL_MS);
  request.socket.on('close', () => clearTimeout(timer));
}

export function register(router) {
  router.get('/fault/redirect', (request, response) => {
    response.writeHead(302, { Location: '/skills/1/pdf.zip', 'Content-Length': 0 });
    response.end();
  });

  router.get('/fault/status/:code', (request, response, { params }) => {
    const code = Number(params.code);
    response.writeHead(Number.isInteger(code) && code >= 200 && code <= 599 ? code : 400, { 'Content-Length': 0 });
    response.end();
  });

  router.get('/fault/announce-too-large', (request, response) => {
    response.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': 64 * 1024 * 1024 + 1 });
    response.flushHeaders();
    hold(request, response);
  });

  router.get('/fault/oversize', async (request, response, { query }) => {
    const total = Number(query.get('bytes') ?? 64 * 1024 * 1024 + 1);
    response.writeHead(200, { 'Content-Type': 'application/zip' });
    const chunk = Buffer.alloc(1024 * 1024);
    let sent = 0;
    let closed = false;
    request.socket.on('close', () => { closed = true; });
    while (sent < total && !closed) {
      const part = chunk.subarray(0, Math.min(chunk.length, total - sent));
      sent += part.length;
      if (!response.write(part)) await new Promise((resolve) => response.once('drain', resolve).once('close', resolve));
    }
    if (!closed) response.end();
  });

  router.get('/fault/wrong-length', (request, response) => {
    const bytes = SAMPLE();
    response.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': bytes.length + 100 });
    response.write(bytes, () => response.destroy());
  });

  router.get('/fault/truncated', (request, response) => {
    const bytes = SAMPLE();
    response.writeHead(200, { 'Content-Type': 'application/zip' });
    response.write(bytes.subarray(0, bytes.length >> 1), () => response.destroy());
  });

  router.get('/fault/stall-body', (request, response) => {
    const bytes = SAMPLE();
    response.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': bytes.length });
    response.write(bytes.subarray(0, 16));
    hold(request, response);
  });

  router.get('/fault/stall-headers', (request, response) => {
    hold(request, response);
  });
}
