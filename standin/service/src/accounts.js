// Who a bearer token belongs to. The sign-in and account endpoints of the stand-in are
// built separately; until they are, any non-empty token counts as one test user.
export function userForToken(token) {
  if (typeof token !== 'string' || token === '') return null;
  return { mobile_phone: '13800000000', username: 'stand-in user' };
}
