// Test control of slow answers (not part of the real service):
//   POST /__control/slow {method, path, count, delay_ms}   the next `count` calls of that route
//                                           are answered `delay_ms` late (injected-delays.js)
// POST /__control/reset (control.js) forgets them.
import { clearInjectedDelays, injectDelay } from '../injected-delays.js';
import { readJson, sendError, sendJson } from '../http.js';

export function register(router, service) {
  service.onReset.push(() => clearInjectedDelays(service));

  router.post('/__control/slow', async (request, response) => {
    const problem = injectDelay(service, await readJson(request).catch(() => null));
    if (problem) return sendError(response, 400, problem, 'bad_delay');
    sendJson(response, 200, { ok: true });
  });
}
