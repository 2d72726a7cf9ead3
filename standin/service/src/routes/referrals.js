// The user's referral information: GET /api/referrals (bearer) ->
//   {referral_code, invitee_count, reward_credits, referral_records: [{mobile_phone, invited_at}]}
// Every user who signed up with the caller's code is one record (newest first), its number
// masked as the service shows it, its time in China time without a zone. A user earns 2000
// credits per invitation, for at most five. 500 answers come from POST /__control/fail.
import { accounts } from '../accounts.js';
import { bearerToken, sendError, sendJson } from '../http.js';

export const REWARD_PER_INVITATION = 2000;
export const MAX_REWARDED_INVITATIONS = 5;

const masked = (phone) => `${phone.slice(0, 3)}****${phone.slice(-4)}`;

// "YYYY-MM-DD HH:MM:SS" in China time (+08:00), as the service writes its times.
function chinaTime(milliseconds) {
  return new Date(milliseconds + 8 * 3600 * 1000).toISOString().slice(0, 19).replace('T', ' ');
}

export function register(router) {
  router.get('/api/referrals', (request, response) => {
    const user = accounts.userForAccessToken(bearerToken(request));
    if (!user) return sendError(response, 401, '登录已过期，请重新登录', 'UNAUTHORIZED');
    const invitations = [...accounts.invitationsOf(user)].sort((a, b) => b.at - a.at);
    sendJson(response, 200, {
      referral_code: user.referral_code,
      invitee_count: invitations.length,
      reward_credits: Math.min(invitations.length, MAX_REWARDED_INVITATIONS) * REWARD_PER_INVITATION,
      referral_records: invitations.map(({ phone, at }) => ({ mobile_phone: masked(phone), invited_at: chinaTime(at) })),
    });
  });
}
