// Answers a test puts in place of a route, as a relay between the program and the service may
// give them: the next `count` calls of one route (method and path) get, instead of reaching it,
//   "json"  `status` (default 200) with `body`, any JSON value sent as it is (null, {}, a record
//           with members of the wrong type)
//   "html"  `status` (default 502) with an HTML error page, as a gateway in front of the service
//   "hold"  nothing: the request is taken and never answered (until the client gives up)
//   "cut"   the connection is closed without an answer
// Besides these, the service can be "away": while it is, every call but the control routes has
// its connection closed without an answer, as for a service that cannot be reached, while what
// the service keeps in memory (accounts, tokens) stays.
export const ANSWER_KINDS = ['json', 'html', 'hold', 'cut'];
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
  service.state.away = false;
}

export function setAway(service, away) {
  service.state.away = away === true;
}

function hold(request, response) {
  const timer = setTimeout(() => response.destroy(), MAX_HOLD_MS);
  request.socket.on('close', () => clearTimeout(timer));
}

// Closes the request's connection unanswered while the service is away (true); else false.
export function cutWhileAway(service, request) {
  if (!service.state.away) return false;
  request.socket.destroy();
  return true;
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
