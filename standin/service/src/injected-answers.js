// Answers a test puts in place of a route, as a relay between the program and the service may
// give them: the next `count` calls of one route (method and path) get, instead of reaching it,
//   "json"  `status` (default 200) with `body`, any JSON value sent as it is (null, {}, a record
//           with members of the wrong type)
//   "html"  `status` (default 502) with an HTML error page, as a gateway in front of the service
//   "hold"  nothing: the request is taken and never answered (until the client gives up)
//   "cut"   the connection is closed without an answer
// Besides these, the service can be "away": while it is, every call but the control routes gets
// no answer, while what the service keeps in memory (accounts, tokens) stays. Away "cut" closes
// the connection at once, as for a service that cannot be reached (the call is neither logged
// nor counted); away "hold" takes the call (logged and counted) and never answers it, as a
// service that accepts connections and hangs, until the client gives up or the service is back.
export const ANSWER_KINDS = ['json', 'html', 'hold', 'cut'];
export const AWAY_KINDS = ['cut', 'hold'];
const MAX_HOLD_MS = 10 * 60 * 1000;

export const GATEWAY_PAGE =
  '<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>' +
  '<body><center><h1>502 Bad Gateway</h1></center><hr><center>relay</center></body></html>\n';

function answers(service) {
  service.state.injectedAnswers ??= [];
  return service.state.injectedAnswers;
}

// Checks and keeps an answer request; answers an error text when it is not valid.
export function injectAnswer(service, spec) {
  const { method, path, count = 1, kind, status, body = null } = spec ?? {};
  if (typeof method !== 'string' || typeof path !== 'string' || !path.startsWith('/')) return 'method and path are required';
  if (!Number.isInteger(count) || count < 1) return 'count must be a positive integer';
  if (!ANSWER_KINDS.includes(kind)) return `kind must be one of ${ANSWER_KINDS.join(', ')}`;
  if (status !== undefined && (!Number.isInteger(status) || status < 200 || status > 599)) {
    return 'status must be from 200 to 599';
  }
  const shown = status ?? (kind === 'html' ? 502 : 200);
  answers(service).push({ method: method.toUpperCase(), path, left: count, kind, status: shown, body });
  return null;
}

export function clearInjectedAnswers(service) {
  answers(service).length = 0;
  setAway(service, null);
}

// `kind`: how the service is away ("cut" or "hold"), or null when it is back. Calls held while
// it was away in "hold" have their connections closed when it comes back.
export function setAway(service, kind) {
  service.state.away = kind;
  if (kind === 'hold') return;
  const held = service.state.heldWhileAway ?? new Set();
  service.state.heldWhileAway = new Set();
  for (const socket of held) socket.destroy();
}

function hold(request, response) {
  const timer = setTimeout(() => response.destroy(), MAX_HOLD_MS);
  request.socket.on('close', () => clearTimeout(timer));
}

// How the service is away for this call: "cut" (its connection is closed here, unlogged),
// "hold" (the caller logs it, then holds it with holdWhileAway) or null (it is not away).
export function awayFor(service, request) {
  const kind = service.state.away ?? null;
  if (kind === 'cut') request.socket.destroy();
  return kind;
}

// Takes the call and never answers it, until the client gives up or the service is back.
export function holdWhileAway(service, request, response) {
  service.state.heldWhileAway ??= new Set();
  const socket = request.socket;
  service.state.heldWhileAway.add(socket);
  socket.on('close', () => service.state.heldWhileAway?.delete(socket));
  hold(request, response);
}

// Answers the request in the injected way when one is due (true); else false.
export function answerInjected(service, method, pathname, request, response) {
  const list = answers(service);
  const index = list.findIndex((a) => a.method === method && a.path === pathname);
  if (index < 0) return false;
  const answer = list[index];
  answer.left -= 1;
  if (answer.left === 0) list.splice(index, 1);
  if (answer.kind === 'cut') {
    request.socket.destroy();
  } else if (answer.kind === 'hold') {
    hold(request, response);
  } else {
    const html = answer.kind === 'html';
    const text = html ? GATEWAY_PAGE : JSON.stringify(answer.body);
    response.writeHead(answer.status, {
      'Content-Type': html ? 'text/html; charset=utf-8' : 'application/json; charset=utf-8',
      'Content-Length': Buffer.byteLength(text),
    });
    response.end(text);
  }
  return true;
}
