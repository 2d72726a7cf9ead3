// Test controls (not part of the real service): the request log and the catalogue scenario.
//   GET  /__control/requests           [{method, path, headers, time}] of every other request
//   POST /__control/reset              empties the log, goes back to the `base` scenario and runs
//                                      every reset step other route modules added to service.onReset
//   POST /__control/scenario {"name"}  switches the expert catalogue
import { SCENARIO_NAMES } from '../experts/catalog.js';
import { readJson, sendError, sendJson } from '../http.js';

export function register(router, service) {
  service.state.scenario = 'base';

  router.get('/__control/requests', (request, response) => {
    sendJson(response, 200, service.requests);
  });

  router.post('/__control/reset', (request, response) => {
    service.requests.length = 0;
    service.state.scenario = 'base';
    for (const step of service.onReset) step();
    sendJson(response, 200, { ok: true });
  });

  router.post('/__control/scenario', async (request, response) => {
    const body = await readJson(request).catch(() => null);
    const name = body?.name;
    if (!SCENARIO_NAMES.includes(name)) {
      sendError(response, 400, `unknown scenario; one of ${SCENARIO_NAMES.join(', ')}`, 'bad_scenario');
      return;
    }
    service.state.scenario = name;
    sendJson(response, 200, { scenario: name });
  });
}
