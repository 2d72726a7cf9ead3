// The account and token table of the stand-in service: users by mobile number, the SMS
// codes sent, the access tokens (short-lived) and the refresh sessions (rotated on every
// refresh). Everything is kept in memory; `reset()` forgets it.
import crypto from 'node:crypto';

const DEFAULTS = {
  accessTokenSeconds: 900,
  refreshTokenSeconds: 30 * 24 * 3600,
  otpSeconds: 300,
  otpIntervalSeconds: 60,
};

const randomToken = (prefix) => `${prefix}_${crypto.randomBytes(24).toString('base64url')}`;
const nowSeconds = () => Math.floor(Date.now() / 1000);

export class AccountTable {
  constructor() {
    this.reset();
  }

  reset() {
    this.settings = { ...DEFAULTS, refreshDelayMs: 0, apiKeyMissingCalls: 0 };
    this.users = new Map(); // mobile_phone -> user
    this.otps = new Map(); // mobile_phone -> {otp, sentAt, expiresAt}
    this.accessTokens = new Map(); // token -> {phone, expiresAt}
    this.refreshTokens = new Map(); // token -> {phone, expiresAt}
    this.invitations = new Map(); // inviter's mobile_phone -> [{phone, at}]
  }

  // Changes the knobs given (seconds, milliseconds, counts); unknown names are refused.
  configure(changes) {
    for (const [name, value] of Object.entries(changes ?? {})) {
      if (!(name in this.settings)) throw new Error(`unknown setting ${name}`);
      if (!Number.isInteger(value) || value < 0) throw new Error(`${name} must be a non-negative integer`);
      this.settings[name] = value;
    }
    return { ...this.settings };
  }

  // A new code for `phone`; null while the last one is younger than the interval.
  sendOtp(phone) {
    const last = this.otps.get(phone);
    const now = Date.now();
    if (last && now - last.sentAt < this.settings.otpIntervalSeconds * 1000) return null;
    const otp = String(crypto.randomInt(0, 1_000_000)).padStart(6, '0');
    this.otps.set(phone, { otp, sentAt: now, expiresAt: now + this.settings.otpSeconds * 1000 });
    return otp;
  }

  lastOtp(phone) {
    return this.otps.get(phone)?.otp ?? null;
  }

  // Uses up the code when it matches and is still valid.
  takeOtp(phone, otp) {
    const record = this.otps.get(phone);
    if (!record || record.otp !== otp || Date.now() > record.expiresAt) return false;
    this.otps.delete(phone);
    return true;
  }

  userByReferralCode(code) {
    for (const user of this.users.values()) if (user.referral_code === code) return user;
    return null;
  }

  // The user of `phone`, made when new; answers [user, isNew]. A new user who gives an
  // existing user's referral code counts as that user's invitation.
  ensureUser(phone, referralCode) {
    const existing = this.users.get(phone);
    if (existing) return [existing, false];
    const inviter = referralCode ? this.userByReferralCode(referralCode) : null;
    if (inviter) {
      const list = this.invitations.get(inviter.mobile_phone) ?? [];
      list.push({ phone, at: Date.now() });
      this.invitations.set(inviter.mobile_phone, list);
    }
    const user = {
      username: `用户${phone.slice(-4)}`,
      mobile_phone: phone,
      avatar_url: '',
      api_key: randomToken('ak'),
      sdk_access_key: randomToken('sk'),
      referral_code: `VQ${crypto.randomBytes(3).toString('hex').toUpperCase()}`,
      credits: 2000,
      used_credits: 0,
      total_credits: 2000,
      is_first_purchase_discount: true,
      credit_upgrade_confirmed: false,
      expert_feature_confirmed: false,
    };
    this.users.set(phone, user);
    return [user, true];
  }

  // The users who signed up with the user's referral code: [{phone, at}].
  invitationsOf(user) {
    return this.invitations.get(user.mobile_phone) ?? [];
  }

  // A fresh access token and refresh session for the user.
  issueTokens(user) {
    const now = nowSeconds();
    const access = randomToken('at');
    const refresh = randomToken('rt');
    const refreshExpiresAt = now + this.settings.refreshTokenSeconds;
    this.accessTokens.set(access, { phone: user.mobile_phone, expiresAt: now + this.settings.accessTokenSeconds });
    this.refreshTokens.set(refresh, { phone: user.mobile_phone, expiresAt: refreshExpiresAt });
    return { access_token: access, refresh_token: refresh, expires_at: refreshExpiresAt };
  }

  // Rotates a valid refresh token: the old one is gone, its session's end is kept.
  refresh(token) {
    const session = this.refreshTokens.get(token);
    if (!session || nowSeconds() >= session.expiresAt) return null;
    this.refreshTokens.delete(token);
    const user = this.users.get(session.phone);
    if (!user) return null;
    const issued = this.issueTokens(user);
    this.refreshTokens.get(issued.refresh_token).expiresAt = session.expiresAt;
    return { ...issued, expires_at: session.expiresAt };
  }

  // Revokes the access token and every refresh session of its user.
  revoke(accessToken) {
    const entry = this.accessTokens.get(accessToken);
    if (!entry) return false;
    this.accessTokens.delete(accessToken);
    for (const [token, session] of this.refreshTokens) if (session.phone === entry.phone) this.refreshTokens.delete(token);
    return true;
  }

  expireAccessTokens() {
    for (const entry of this.accessTokens.values()) entry.expiresAt = 0;
  }

  expireRefreshSessions() {
    for (const session of this.refreshTokens.values()) session.expiresAt = 0;
    this.expireAccessTokens();
  }

  userForAccessToken(token) {
    if (typeof token !== 'string' || token === '') return null;
    const entry = this.accessTokens.get(token);
    if (!entry || nowSeconds() >= entry.expiresAt) return null;
    return this.users.get(entry.phone) ?? null;
  }
}

// The one table of the running service (route modules share it).
export const accounts = new AccountTable();

// The user a bearer token belongs to: a valid, unexpired access token; otherwise null.
export function userForToken(token) {
  return accounts.userForAccessToken(token);
}
