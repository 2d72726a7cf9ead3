// The crash-report intake: POST /api/<project>/crash-reports takes one report per request,
// multipart/form-data with the part `event` (the event, JSON) and, for a crash, the part
// `minidump` (the dump file). The request names the intake's public key in the header
// X-Velquor-Crash-Key; a wrong or missing key is refused with 401. Reports are kept in
// memory for tests, each with the problems found in it:
//   event     {event_id (32 hex digits), timestamp, level, platform, release, environment,
//              extra (object of texts), ...}
//   minidump  begins with the signature "MDMP"
// Test controls (not part of the real service):
//   GET  /__control/crash-reports        [{project, event, minidump: {name, size, signature}|null, problems}]
//   POST /__control/crash-reports/reset  forgets them
//   POST /__control/crash-reports/fail {"status", "count"}  answers the next `count` reports with `status`
import { readBytes, sendError, sendJson } from '../http.js';

export const INTAKE_PUBLIC_KEY = process.env.VELQUOR_STANDIN_CRASH_KEY ?? '37c33f27930fa1e5725176583c486983';
const MAX_BODY = 64 * 1024 * 1024;
const MAX_KEPT = 1000;

const isText = (value) => typeof value === 'string';

// What is wrong with an event; empty when nothing is.
export function reportProblems(event) {
  if (event === null || typeof event !== 'object' || Array.isArray(event)) return ['event is not a JSON object'];
  const problems = [];
  if (!isText(event.event_id) || !/^[0-9a-f]{32}$/.test(event.event_id)) problems.push('event_id must be 32 hex digits');
  if (!isText(event.timestamp) || Number.isNaN(Date.parse(event.timestamp))) problems.push('timestamp must be a time');
  for (const key of ['level', 'platform', 'release', 'environment'])
    if (!isText(event[key]) || event[key] === '') problems.push(`${key} must be a text`);
  const extra = event.extra;
  if (extra === null || typeof extra !== 'object' || Array.isArray(extra) || !Object.values(extra).every(isText))
    problems.push('extra must be an object of texts');
  return problems;
}

export function register(router, service) {
  service.state.crashReports = [];
  service.state.crashReportFailures = { status: 0, count: 0 };
  service.onReset.push(() => {
    service.state.crashReports.length = 0;
    service.state.crashReportFailures = { status: 0, count: 0 };
  });

  router.post('/api/:project/crash-reports', async (request, response, { params }) => {
    if (request.headers['x-velquor-crash-key'] !== INTAKE_PUBLIC_KEY) {
      sendError(response, 401, 'unknown public key', 'unauthorized');
      return;
    }
    const failures = service.state.crashReportFailures;
    if (failures.count > 0) {
      failures.count -= 1;
      sendError(response, failures.status, 'injected failure', 'injected');
      return;
    }
    let body;
    try {
      body = await readBytes(request, MAX_BODY);
    } catch (error) {
      response.setHeader('Connection', 'close');
      response.on('finish', () => request.destroy());
      sendError(response, 413, error.message, 'too_large');
      return;
    }
    let form;
    try {
      form = await new Response(body, { headers: { 'content-type': request.headers['content-type'] ?? '' } }).formData();
    } catch {
      sendError(response, 400, 'not multipart/form-data', 'bad_report');
      return;
    }
    let event = null;
    let problems;
    try {
      const part = form.get('event');
      event = JSON.parse(typeof part === 'string' ? part : await part.text());
      problems = reportProblems(event);
    } catch {
      problems = ['event is not JSON'];
    }
    let minidump = null;
    const file = form.get('minidump');
    if (file && typeof file === 'object') {
      const bytes = Buffer.from(await file.arrayBuffer());
      minidump = { name: file.name, size: bytes.length, signature: bytes.subarray(0, 4).toString('latin1') };
      if (minidump.signature !== 'MDMP') problems.push('minidump must begin with MDMP');
    }
    const kept = service.state.crashReports;
    kept.push({ project: params.project, event, minidump, problems });
    if (kept.length > MAX_KEPT) kept.shift();
    if (problems.length > 0) {
      sendError(response, 400, problems.join('; '), 'bad_report');
      return;
    }
    sendJson(response, 200, { id: event.event_id });
  });

  router.get('/__control/crash-reports', (request, response) => {
    sendJson(response, 200, service.state.crashReports);
  });

  router.post('/__control/crash-reports/reset', (request, response) => {
    service.state.crashReports.length = 0;
    sendJson(response, 200, { ok: true });
  });

  router.post('/__control/crash-reports/fail', async (request, response) => {
    let body = '';
    for await (const chunk of request) body += chunk;
    let parsed;
    try {
      parsed = JSON.parse(body);
    } catch {
      parsed = null;
    }
    if (!Number.isInteger(parsed?.status) || !Number.isInteger(parsed?.count)) {
      sendError(response, 400, 'status and count must be integers', 'bad_request');
      return;
    }
    service.state.crashReportFailures = { status: parsed.status, count: parsed.count };
    sendJson(response, 200, { ok: true });
  });
}
