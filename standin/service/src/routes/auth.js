// Sign-in and tokens:
//   POST   /api/auth/otp             {mobile_phone, captcha_verify_param, channel: 1} -> 204
//   POST   /api/auth/tokens          {mobile_phone, otp, referral_code?, channel: 1}
//                                    -> {access_token, refresh_token, expires_at, credit_upgrade_confirmed,
//                                        expert_feature_confirmed, sdk_access_key, is_new_user}
//   POST   /api/auth/tokens/refresh  {refresh_token} -> {access_token, refresh_token, expires_at} (rotated)
//   DELETE /api/auth/tokens          (bearer) -> 204, revokes the user's refresh sessions
// The SMS code is not sent anywhere: it is printed to the service's output ("[sms] ...") and
// answered by the test control GET /__control/otp.
import { accounts } from '../accounts.js';
import { takeCaptchaParam } from '../captcha/verification.js';
import { bearerToken, readJson, sendError, sendJson, sendNoContent } from '../http.js';

const PHONE = /^1[3-9]\d{9}$/;

const bodyOf = (request) => readJson(request).catch(() => undefined);
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function register(router, service) {
  router.post('/api/auth/otp', async (request, response) => {
    const body = await bodyOf(request);
    if (!isObject(body)) return sendError(response, 400, '请求格式错误', 'BAD_REQUEST');
    const phone = body.mobile_phone;
    if (typeof phone !== 'string' || !PHONE.test(phone)) {
      return sendError(response, 400, '手机号格式不正确', 'INVALID_MOBILE_PHONE', { field: 'mobile_phone' });
    }
    if (body.channel !== 1) return sendError(response, 400, '不支持的渠道', 'INVALID_CHANNEL', { field: 'channel' });
    if (!takeCaptchaParam(service, body.captcha_verify_param)) {
      return sendError(response, 400, '人机验证未通过，请重试', 'CAPTCHA_INVALID', { field: 'captcha_verify_param' });
    }
    const otp = accounts.sendOtp(phone);
    if (otp === null) return sendError(response, 429, '验证码发送过于频繁，请稍后再试', 'TOO_MANY_REQUESTS');
    process.stdout.write(`[sms] verification code for ${phone}: ${otp}\n`);
    sendNoContent(response);
  });

  router.post('/api/auth/tokens', async (request, response) => {
    const body = await bodyOf(request);
    if (!isObject(body)) return sendError(response, 400, '请求格式错误', 'BAD_REQUEST');
    const { mobile_phone: phone, otp, referral_code: referral } = body;
    if (typeof phone !== 'string' || !PHONE.test(phone)) {
      return sendError(response, 400, '手机号格式不正确', 'INVALID_MOBILE_PHONE', { field: 'mobile_phone' });
    }
    if (body.channel !== 1) return sendError(response, 400, '不支持的渠道', 'INVALID_CHANNEL', { field: 'channel' });
    if (referral !== undefined && (typeof referral !== 'string' || !accounts.userByReferralCode(referral))) {
      return sendError(response, 400, '邀请码无效，请检查后重试', 'INVALID_REFERRAL_CODE', { field: 'referral_code' });
    }
    if (typeof otp !== 'string' || !accounts.takeOtp(phone, otp)) {
      return sendError(response, 400, '验证码错误或已过期', 'INVALID_OTP', { field: 'otp' });
    }
    const [user, isNew] = accounts.ensureUser(phone, referral);
    sendJson(response, 200, {
      ...accounts.issueTokens(user),
      credit_upgrade_confirmed: user.credit_upgrade_confirmed,
      expert_feature_confirmed: user.expert_feature_confirmed,
      sdk_access_key: user.sdk_access_key,
      is_new_user: isNew,
    });
  });

  router.post('/api/auth/tokens/refresh', async (request, response) => {
    const body = await bodyOf(request);
    const delay = accounts.settings.refreshDelayMs;
    if (delay > 0) await new Promise((resolve) => setTimeout(resolve, delay));
    const issued = isObject(body) && typeof body.refresh_token === 'string' ? accounts.refresh(body.refresh_token) : null;
    if (!issued) return sendError(response, 401, '登录已过期，请重新登录', 'REFRESH_TOKEN_INVALID');
    sendJson(response, 200, issued);
  });

  router.delete('/api/auth/tokens', (request, response) => {
    if (!accounts.revoke(bearerToken(request))) return sendError(response, 401, '登录已过期，请重新登录', 'UNAUTHORIZED');
    sendNoContent(response);
  });
}
