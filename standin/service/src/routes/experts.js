// The expert catalogue and the expert feature:
//   GET  /api/experts                         (bearer) {"experts": [...]}, each entry in the service's
//                                             shape (id, name, version, display_name, description,
//                                             role_instructions, icon_url, tags, prompt_examples,
//                                             skill_package_urls)
//   POST /api/users/expert-feature-confirmation  (bearer) {confirmed: true}; later sign-ins answer
//                                             expert_feature_confirmed true
//   GET  /experts/icons/<name>.png            the icon of a catalogue expert
//   POST /__control/expert-confirmation {"confirmed": false}  the next confirmations answer
//                                             confirmed false and change nothing (reset: true)
import { userForToken } from '../accounts.js';
import { catalogueAnswer, ICON_NAMES } from '../experts/catalog.js';
import { bearerToken, readJson, sendBytes, sendError, sendJson } from '../http.js';

// A 1x1 PNG: the icon's content does not matter to the program, only that it is an image.
const ICON = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64',
);

export function register(router, service) {
  router.get('/api/experts', (request, response) => {
    if (!userForToken(bearerToken(request))) {
      sendError(response, 401, '登录已过期，请重新登录', 'unauthorized');
      return;
    }
    sendJson(response, 200, catalogueAnswer(service.state.scenario, service.origin));
  });

  service.state.expertConfirmation = true;
  service.onReset.push(() => {
    service.state.expertConfirmation = true;
  });

  router.post('/api/users/expert-feature-confirmation', (request, response) => {
    const user = userForToken(bearerToken(request));
    if (!user) {
      sendError(response, 401, '登录已过期，请重新登录', 'unauthorized');
      return;
    }
    if (service.state.expertConfirmation) user.expert_feature_confirmed = true;
    sendJson(response, 200, { confirmed: service.state.expertConfirmation });
  });

  router.get('/experts/icons/:file', (request, response, { params }) => {
    const name = params.file.endsWith('.png') ? params.file.slice(0, -4) : '';
    if (!ICON_NAMES.includes(name)) {
      sendError(response, 404, 'no such icon', 'not_found');
      return;
    }
    sendBytes(response, 200, ICON, 'image/png');
  });

  router.post('/__control/expert-confirmation', async (request, response) => {
    const body = await readJson(request).catch(() => null);
    if (typeof body?.confirmed !== 'boolean') {
      sendError(response, 400, 'confirmed must be true or false', 'bad_request');
      return;
    }
    service.state.expertConfirmation = body.confirmed;
    sendJson(response, 200, { confirmed: body.confirmed });
  });
}
