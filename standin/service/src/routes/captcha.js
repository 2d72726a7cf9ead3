// The stand-in CAPTCHA:
//   GET  /captcha/frame.html   the frame the page embeds (sandboxed, this origin)
//   GET  /captcha/frame.js     its script: loads the widget and relays its callbacks to the page
//   GET  /captcha/captcha.js   the widget (the vendor's script), in the current test mode
//   POST /captcha/verify       {prefix, scene} -> {param}: a signed, single-use parameter
// Test mode (POST /__control/captcha {"mode"}): ok, init-error, init-throw, blank-param,
// no-initialiser, missing (the widget answers 404).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { issueCaptchaParam } from '../captcha/verification.js';
import { readJson, sendError, sendJson } from '../http.js';

const DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'captcha');
export const CAPTCHA_MODES = ['ok', 'init-error', 'init-throw', 'blank-param', 'no-initialiser', 'missing'];

const FRAME_POLICY = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

function sendText(response, text, contentType, extra = {}) {
  response.writeHead(200, {
    'Content-Type': contentType,
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
    ...extra,
  });
  response.end(text);
}

export function register(router, service) {
  service.state.captchaMode = 'ok';
  const file = (name) => fs.readFileSync(path.join(DIR, name), 'utf8');

  router.get('/captcha/frame.html', (request, response) => {
    sendText(response, file('frame.html'), 'text/html; charset=utf-8', { 'Content-Security-Policy': FRAME_POLICY });
  });

  router.get('/captcha/frame.js', (request, response) => {
    sendText(response, file('frame.js'), 'text/javascript; charset=utf-8');
  });

  router.get('/captcha/captcha.js', (request, response) => {
    const mode = service.state.captchaMode;
    if (mode === 'missing') return sendError(response, 404, 'Not found', 'not_found');
    sendText(response, file('widget.js').replace('__CAPTCHA_MODE__', mode), 'text/javascript; charset=utf-8');
  });

  router.post('/captcha/verify', async (request, response) => {
    const body = await readJson(request).catch(() => null);
    if (typeof body?.prefix !== 'string' || typeof body?.scene !== 'string') {
      return sendError(response, 400, 'prefix and scene are required', 'BAD_REQUEST');
    }
    sendJson(response, 200, { param: issueCaptchaParam(body.prefix, body.scene) });
  });
}
