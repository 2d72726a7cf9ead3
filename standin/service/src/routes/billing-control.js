// Test controls of the paid side (not part of the real service):
//   GET  /__control/orders                  every order: {order_no, mobile_phone, status, payment_url, …}
//   POST /__control/orders/<order_no> {action}   pay, deliver, fail, close or expire the order
//   POST /__control/clock {now | advance_ms}     sets or moves the stand-in clock (order windows, times)
//   POST /__control/billing {deliveryDelayMs, orderWindowSeconds, paymentUrl, omitRedeemedCount}   knobs
//   POST /__control/codes {code, credits}   adds a redemption code
//   POST /__control/benefit-packages {mobile_phone, credits, expires_in_seconds}   adds an activity package
//   POST /__control/users {mobile_phone, ...fields}   sets user fields (is_first_purchase_discount,
//                                           credit_upgrade_confirmed, credits, used_credits, total_credits)
import { accounts } from '../accounts.js';
import { billing } from '../billing/ledger.js';
import { readJson, sendError, sendJson } from '../http.js';

const bodyOf = (request) => readJson(request).catch(() => null);
const USER_FIELDS = { is_first_purchase_discount: 'boolean', credit_upgrade_confirmed: 'boolean', credits: 'number', used_credits: 'number', total_credits: 'number' };

export function register(router) {
  router.get('/__control/orders', (request, response) => {
    sendJson(response, 200, [...billing.orders.values()].map(({ phone, ...order }) => ({
      ...order,
      mobile_phone: phone,
      listed_status: billing.listedStatus(order),
    })));
  });

  router.post('/__control/orders/:orderNo', async (request, response, { params }) => {
    const problem = billing.advance(params.orderNo, (await bodyOf(request))?.action, accounts);
    if (problem) return sendError(response, 400, problem, 'bad_action');
    sendJson(response, 200, { ok: true });
  });

  router.post('/__control/clock', async (request, response) => {
    const body = await bodyOf(request);
    try {
      sendJson(response, 200, billing.setClock({ now: body?.now, advanceMs: body?.advance_ms }));
    } catch (error) {
      sendError(response, 400, error.message, 'bad_clock');
    }
  });

  router.post('/__control/billing', async (request, response) => {
    try {
      sendJson(response, 200, billing.configure(await bodyOf(request)));
    } catch (error) {
      sendError(response, 400, error.message, 'bad_setting');
    }
  });

  router.post('/__control/codes', async (request, response) => {
    const body = await bodyOf(request);
    if (typeof body?.code !== 'string' || body.code === '' || !Number.isSafeInteger(body?.credits) || body.credits < 1) {
      return sendError(response, 400, 'code and a positive credits are required', 'bad_code');
    }
    billing.addCode(body.code, body.credits);
    sendJson(response, 200, { ok: true });
  });

  router.post('/__control/benefit-packages', async (request, response) => {
    const body = await bodyOf(request);
    const user = accounts.users.get(body?.mobile_phone);
    if (!user || !Number.isSafeInteger(body?.credits) || !Number.isSafeInteger(body?.expires_in_seconds)) {
      return sendError(response, 400, 'a known mobile_phone, credits and expires_in_seconds are required', 'bad_package');
    }
    billing.addPackage(user, { credits: body.credits, expiresInSeconds: body.expires_in_seconds });
    sendJson(response, 200, { ok: true });
  });

  router.post('/__control/users', async (request, response) => {
    const body = await bodyOf(request);
    const user = accounts.users.get(body?.mobile_phone);
    if (!user) return sendError(response, 404, 'no such user', 'not_found');
    for (const [name, value] of Object.entries(body)) {
      if (name === 'mobile_phone') continue;
      if (USER_FIELDS[name] === undefined || typeof value !== USER_FIELDS[name]) return sendError(response, 400, `bad field ${name}`, 'bad_field');
    }
    for (const [name, value] of Object.entries(body)) if (name !== 'mobile_phone') user[name] = value;
    sendJson(response, 200, { ok: true });
  });
}
