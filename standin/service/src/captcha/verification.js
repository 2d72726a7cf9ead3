// The stand-in CAPTCHA's verification parameters: a solved check yields
// base64url(JSON {prefix, scene, nonce, exp}) "." base64url(HMAC-SHA-256), signed with a key
// made at start. /api/auth/otp takes one: the signature must hold, the tenant and scene must be
// ours, it must not have expired and must not have been used before.
import crypto from 'node:crypto';

export const CAPTCHA_PREFIX = 'vqtest';
export const CAPTCHA_SCENE = 'vqscene1';
const LIFETIME_MS = 120_000;
const KEY = crypto.randomBytes(32);

const sign = (text) => crypto.createHmac('sha256', KEY).update(text).digest('base64url');

function usedNonces(service) {
  service.state.captchaUsed ??= new Map(); // nonce -> expiry
  return service.state.captchaUsed;
}

export function issueCaptchaParam(prefix, scene) {
  const payload = Buffer.from(JSON.stringify({
    prefix, scene, nonce: crypto.randomBytes(12).toString('base64url'), exp: Date.now() + LIFETIME_MS,
  })).toString('base64url');
  return `${payload}.${sign(payload)}`;
}

// True once for a valid parameter; false for anything else.
export function takeCaptchaParam(service, param) {
  if (typeof param !== 'string' || param.length > 1024) return false;
  const [payload, signature, ...rest] = param.split('.');
  if (!payload || !signature || rest.length > 0) return false;
  const expected = Buffer.from(sign(payload));
  const given = Buffer.from(signature);
  if (expected.length !== given.length || !crypto.timingSafeEqual(expected, given)) return false;
  let claims;
  try {
    claims = JSON.parse(Buffer.from(payload, 'base64url').toString('utf8'));
  } catch {
    return false;
  }
  if (claims?.prefix !== CAPTCHA_PREFIX || claims.scene !== CAPTCHA_SCENE) return false;
  const now = Date.now();
  if (typeof claims.exp !== 'number' || claims.exp <= now) return false;
  const used = usedNonces(service);
  for (const [nonce, expiry] of used) if (expiry <= now) used.delete(nonce);
  if (used.has(claims.nonce)) return false;
  used.set(claims.nonce, claims.exp);
  return true;
}
