// The expert catalogue: GET /api/experts with a bearer token answers {"experts": [...]},
// each entry in the service's shape (id, name, version, display_name, description,
// role_instructions, icon_url, tags, prompt_examples, skill_package_urls).
import { userForToken } from '../accounts.js';
import { catalogueAnswer } from '../experts/catalog.js';
import { bearerToken, sendError, sendJson } from '../http.js';

export function register(router, service) {
  router.get('/api/experts', (request, response) => {
    if (!userForToken(bearerToken(request))) {
      sendError(response, 401, '登录已过期，请重新登录', 'unauthorized');
      return;
    }
    sendJson(response, 200, catalogueAnswer(service.state.scenario, service.origin));
  });
}
