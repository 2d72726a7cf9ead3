// Test controls of the account endpoints (not part of the real service):
//   GET  /__control/otp?mobile_phone=N      {"otp": "<last code sent to N>"} (404 when none)
//   POST /__control/tokens/expire-access    every access token expires now
//   POST /__control/tokens/expire-refresh   every refresh session (and access token) expires now
//   POST /__control/tokens {mobile_phone, referral_code?}   signs the number in without a code: the
//                                           token answer (a new user with a code is an invitation)
//   POST /__control/auth {accessTokenSeconds, refreshTokenSeconds, otpSeconds,
//                         otpIntervalSeconds, refreshDelayMs, apiKeyMissingCalls}   the knobs
//   POST /__control/fail {method, path, count, status, shape, message, code, field, request_id}
//                                           the next `count` calls of that route fail (injected-failures.js)
//   GET  /__control/counters                {"<METHOD> <path>": calls} since the last reset
//   POST /__control/captcha {mode}          the CAPTCHA widget's test mode (routes/captcha.js)
// POST /__control/reset (control.js) also forgets accounts, failures and the CAPTCHA mode.
import { accounts } from '../accounts.js';
import { clearInjectedFailures, injectFailure } from '../injected-failures.js';
import { readJson, sendError, sendJson } from '../http.js';
import { CAPTCHA_MODES } from './captcha.js';

const bodyOf = (request) => readJson(request).catch(() => null);

export function register(router, service) {
  service.onReset.push(() => {
    accounts.reset();
    clearInjectedFailures(service);
    service.state.captchaMode = 'ok';
  });

  router.get('/__control/otp', (request, response, { query }) => {
    const otp = accounts.lastOtp(query.get('mobile_phone') ?? '');
    if (otp === null) return sendError(response, 404, 'no code was sent to that number', 'not_found');
    sendJson(response, 200, { otp });
  });

  router.post('/__control/tokens/expire-access', (request, response) => {
    accounts.expireAccessTokens();
    sendJson(response, 200, { ok: true });
  });

  router.post('/__control/tokens/expire-refresh', (request, response) => {
    accounts.expireRefreshSessions();
    sendJson(response, 200, { ok: true });
  });

  router.post('/__control/tokens', async (request, response) => {
    const body = await bodyOf(request);
    const phone = body?.mobile_phone;
    if (typeof phone !== 'string' || phone === '') return sendError(response, 400, 'mobile_phone is required', 'bad_request');
    const referral = typeof body.referral_code === 'string' ? body.referral_code : undefined;
    const [user, isNew] = accounts.ensureUser(phone, referral);
    sendJson(response, 200, {
      ...accounts.issueTokens(user),
      credit_upgrade_confirmed: user.credit_upgrade_confirmed,
      expert_feature_confirmed: user.expert_feature_confirmed,
      sdk_access_key: user.sdk_access_key,
      is_new_user: isNew,
    });
  });

  router.post('/__control/auth', async (request, response) => {
    try {
      sendJson(response, 200, accounts.configure(await bodyOf(request)));
    } catch (error) {
      sendError(response, 400, error.message, 'bad_setting');
    }
  });

  router.post('/__control/fail', async (request, response) => {
    const problem = injectFailure(service, await bodyOf(request));
    if (problem) return sendError(response, 400, problem, 'bad_failure');
    sendJson(response, 200, { ok: true });
  });

  router.get('/__control/counters', (request, response) => {
    const counters = {};
    for (const { method, path } of service.requests) {
      const key = `${method} ${path.split('?')[0]}`;
      counters[key] = (counters[key] ?? 0) + 1;
    }
    sendJson(response, 200, counters);
  });

  router.post('/__control/captcha', async (request, response) => {
    const mode = (await bodyOf(request))?.mode;
    if (!CAPTCHA_MODES.includes(mode)) return sendError(response, 400, `mode must be one of ${CAPTCHA_MODES.join(', ')}`, 'bad_mode');
    service.state.captchaMode = mode;
    sendJson(response, 200, { mode });
  });
}
