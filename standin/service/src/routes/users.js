// The user record: GET /api/users (bearer) ->
//   {username, mobile_phone, avatar_url, api_key, credits, used_credits, total_credits,
//    is_first_purchase_discount}
// The knob apiKeyMissingCalls (POST /__control/auth) leaves `api_key` out of that many answers.
import { accounts } from '../accounts.js';
import { bearerToken, sendError, sendJson } from '../http.js';

const USER_FIELDS = [
  'username', 'mobile_phone', 'avatar_url', 'api_key', 'credits', 'used_credits', 'total_credits',
  'is_first_purchase_discount',
];

export function register(router) {
  router.get('/api/users', (request, response) => {
    const user = accounts.userForAccessToken(bearerToken(request));
    if (!user) return sendError(response, 401, '登录已过期，请重新登录', 'UNAUTHORIZED');
    const answer = Object.fromEntries(USER_FIELDS.map((key) => [key, user[key]]));
    if (accounts.settings.apiKeyMissingCalls > 0) {
      accounts.settings.apiKeyMissingCalls -= 1;
      delete answer.api_key;
    }
    sendJson(response, 200, answer);
  });
}
