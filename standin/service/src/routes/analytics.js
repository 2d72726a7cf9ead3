// The analytics intake: POST /api/event takes one usage event per request, a JSON object
// sent as text/plain (the page sends it without reading the answer, so any origin may
// post). Events are kept in memory for tests, each with the problems found in it:
//   page events      {n, v: 34, u, d, r (text or null), p (texts), i: false when not interactive}
//   engagement       {n: "engagement", sd, e, d, u, p}
// Test controls (not part of the real service):
//   GET  /__control/analytics        [{contentType, body, problems}] in arrival order
//   POST /__control/analytics/reset  forgets them
import { readBytes, sendError, sendJson } from '../http.js';

const MAX_BODY = 64 * 1024;
const MAX_KEPT = 10_000;

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'POST',
  'Access-Control-Allow-Headers': 'Content-Type',
};

async function readText(request, limit) {
  return (await readBytes(request, limit)).toString('utf8');
}

const isText = (value) => typeof value === 'string';
const isTextRecord = (value) =>
  value !== null && typeof value === 'object' && !Array.isArray(value) && Object.values(value).every(isText);

// What is wrong with an event body; empty when nothing is.
export function eventProblems(body) {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) return ['not a JSON object'];
  const problems = [];
  if (!isText(body.n) || body.n === '') problems.push('n must be the event name');
  if (!isText(body.u)) problems.push('u must be the page address');
  if (!isText(body.d)) problems.push('d must be the site domain');
  if (!isTextRecord(body.p)) problems.push('p must be an object of texts');
  if (body.n === 'engagement') {
    if (!Number.isInteger(body.sd)) problems.push('sd must be the scroll depth');
    if (!Number.isInteger(body.e)) problems.push('e must be the engaged milliseconds');
  } else {
    if (body.v !== 34) problems.push('v must be 34');
    if (!(body.r === null || isText(body.r))) problems.push('r must be a text or null');
    if ('i' in body && body.i !== false) problems.push('i is false or absent');
  }
  return problems;
}

export function register(router, service) {
  service.state.analytics = [];

  router.add('OPTIONS', '/api/event', (request, response) => {
    response.writeHead(204, CORS);
    response.end();
  });

  router.post('/api/event', async (request, response) => {
    let text;
    try {
      text = await readText(request, MAX_BODY);
    } catch (error) {
      response.setHeader('Connection', 'close');
      response.on('finish', () => request.destroy());
      sendError(response, 413, error.message, 'too_large');
      return;
    }
    let body = null;
    let problems;
    try {
      body = JSON.parse(text);
      problems = eventProblems(body);
    } catch {
      problems = ['not JSON'];
    }
    const kept = service.state.analytics;
    kept.push({ contentType: request.headers['content-type'] ?? null, body, problems });
    if (kept.length > MAX_KEPT) kept.shift();
    response.writeHead(problems.length === 0 ? 202 : 400, { ...CORS, 'Content-Type': 'text/plain' });
    response.end(problems.length === 0 ? 'ok' : problems.join('; '));
  });

  router.get('/__control/analytics', (request, response) => {
    sendJson(response, 200, service.state.analytics);
  });

  router.post('/__control/analytics/reset', (request, response) => {
    service.state.analytics.length = 0;
    sendJson(response, 200, { ok: true });
  });
}
