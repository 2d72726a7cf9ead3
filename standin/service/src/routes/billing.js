// Credits, orders and payments (bearer on every route):
//   POST /api/users/credit-upgrade-confirmation  204; later sign-ins answer credit_upgrade_confirmed true
//   POST /api/credits/redemptions {code}         {redeemed_credits, balance}; 400 for an unknown or used code
//   GET  /api/credits/redemptions?page_number&page_size   {redemption_records: [{code, credits}]}, newest first
//   GET  /api/credits/ledger?…                   {entries: [{type, credits, created_at}], total_count, page_number, page_size}
//   GET  /api/credits/benefit-packages?…         {items: [{credits, used_credits, total_credits, expires_at}], …}
//   POST /api/orders {product_id, payment_method, quit_url, return_url, code}
//                                                {order_no, product_name, price, payable_amount, discount_amount,
//                                                 total_koin, payment_url}
//   GET  /api/orders?…                           {orders: [{order_no, product_name, total_koin, paid_amount, status,
//                                                 paid_at}], total_count, page_number}
//   GET  /api/orders/<order_no>                  {order_no, status}; 410 PAYMENT_SESSION_EXPIRED after the window
import { accounts } from '../accounts.js';
import { billing, chinaTime, pageOf, PAYMENT_METHODS, PRODUCTS } from '../billing/ledger.js';
import { bearerToken, readJson, sendError, sendJson, sendNoContent } from '../http.js';

function signedIn(request, response) {
  const user = accounts.userForAccessToken(bearerToken(request));
  if (!user) sendError(response, 401, '登录已过期，请重新登录', 'UNAUTHORIZED');
  return user;
}

function paged(response, list, query, build) {
  const page = pageOf(list, query);
  if (!page) return sendError(response, 400, 'page_number and page_size must be positive integers', 'BAD_PAGING');
  sendJson(response, 200, build(page));
}

export function register(router, service) {
  service.onReset.push(() => billing.reset());

  router.post('/api/users/credit-upgrade-confirmation', (request, response) => {
    const user = signedIn(request, response);
    if (!user) return;
    user.credit_upgrade_confirmed = true;
    sendNoContent(response);
  });

  router.post('/api/credits/redemptions', async (request, response) => {
    const user = signedIn(request, response);
    if (!user) return;
    const code = (await readJson(request).catch(() => null))?.code;
    if (typeof code !== 'string' || code.trim() === '') return sendError(response, 400, '请输入兑换码', 'BAD_REQUEST', { field: 'code' });
    const result = billing.redeem(user, code.trim());
    if (result.error) return sendError(response, result.error[0], result.error[1], result.error[2], { field: 'code' });
    sendJson(response, 200, result.answer);
  });

  router.get('/api/credits/redemptions', (request, response, { query }) => {
    const user = signedIn(request, response);
    if (!user) return;
    paged(response, billing.userData(user).redemptions, query, (page) => ({ redemption_records: page.items }));
  });

  router.get('/api/credits/ledger', (request, response, { query }) => {
    const user = signedIn(request, response);
    if (!user) return;
    paged(response, billing.userData(user).ledger, query, ({ items, ...paging }) => ({ entries: items, ...paging }));
  });

  router.get('/api/credits/benefit-packages', (request, response, { query }) => {
    const user = signedIn(request, response);
    if (!user) return;
    paged(response, billing.userData(user).packages, query, (page) => page);
  });

  router.post('/api/orders', async (request, response) => {
    const user = signedIn(request, response);
    if (!user) return;
    const body = await readJson(request).catch(() => null);
    if (!PRODUCTS[body?.product_id]) return sendError(response, 400, '商品不存在', 'BAD_PRODUCT', { field: 'product_id' });
    if (!PAYMENT_METHODS[body?.payment_method]) return sendError(response, 400, '不支持的支付方式', 'BAD_METHOD', { field: 'payment_method' });
    const order = billing.createOrder(user, body.product_id, body.payment_method, service.origin);
    const { order_no, product_name, price, payable_amount, discount_amount, total_koin, payment_url } = order;
    sendJson(response, 200, { order_no, product_name, price, payable_amount, discount_amount, total_koin, payment_url });
  });

  router.get('/api/orders', (request, response, { query }) => {
    const user = signedIn(request, response);
    if (!user) return;
    const list = billing.ordersOf(user).map((order) => ({
      order_no: order.order_no,
      product_name: order.product_name,
      total_koin: order.total_koin,
      paid_amount: order.payable_amount,
      status: billing.listedStatus(order),
      paid_at: order.paid_at === null ? '' : chinaTime(order.paid_at),
    }));
    paged(response, list, query, ({ items, total_count, page_number }) => ({ orders: items, total_count, page_number }));
  });

  router.get('/api/orders/:orderNo', (request, response, { params }) => {
    const user = signedIn(request, response);
    if (!user) return;
    const order = billing.orders.get(params.orderNo);
    if (!order || order.phone !== user.mobile_phone) return sendError(response, 404, '订单不存在', 'ORDER_NOT_FOUND');
    if (billing.isExpired(order)) return sendError(response, 410, '支付已过期', 'PAYMENT_SESSION_EXPIRED');
    sendJson(response, 200, { order_no: order.order_no, status: order.status });
  });
}
