// Failures a test asks for: the next `count` calls of one route (method and path) are answered
// with `status` and an error body of the chosen shape instead of reaching the route:
//   "object"  {"error": {"message", "code", "field", "request_id"}}
//   "text"    {"error": "<message>"}
//   "top"     {"message", "code", "field", "request_id"}
//   "plain"   the message as text/plain (not JSON)
//   "empty"   no body
export const FAILURE_SHAPES = ['object', 'text', 'top', 'plain', 'empty'];

function failures(service) {
  service.state.injectedFailures ??= [];
  return service.state.injectedFailures;
}

// Checks and keeps a failure request; answers an error text when it is not valid.
export function injectFailure(service, spec) {
  const { method, path, count = 1, status, shape = 'object', message = '', code, field, request_id: requestId } = spec ?? {};
  if (typeof method !== 'string' || typeof path !== 'string' || !path.startsWith('/')) return 'method and path are required';
  if (!Number.isInteger(count) || count < 1) return 'count must be a positive integer';
  if (!Number.isInteger(status) || status < 400 || status > 599) return 'status must be from 400 to 599';
  if (!FAILURE_SHAPES.includes(shape)) return `shape must be one of ${FAILURE_SHAPES.join(', ')}`;
  failures(service).push({ method: method.toUpperCase(), path, left: count, status, shape, message, code, field, requestId });
  return null;
}

export function clearInjectedFailures(service) {
  failures(service).length = 0;
}

// Answers the request with an injected failure when one is due (true), else false.
export function answerInjectedFailure(service, method, pathname, response) {
  const list = failures(service);
  const index = list.findIndex((f) => f.method === method && f.path === pathname);
  if (index < 0) return false;
  const failure = list[index];
  failure.left -= 1;
  if (failure.left === 0) list.splice(index, 1);
  const details = { message: failure.message, code: failure.code, field: failure.field, request_id: failure.requestId };
  let body = '';
  let type = 'application/json; charset=utf-8';
  if (failure.shape === 'object') body = JSON.stringify({ error: details });
  else if (failure.shape === 'text') body = JSON.stringify({ error: failure.message });
  else if (failure.shape === 'top') body = JSON.stringify(details);
  else if (failure.shape === 'plain') type = 'text/plain; charset=utf-8', body = failure.message;
  response.writeHead(failure.status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
  response.end(body);
  return true;
}
