// The stand-in payment pages (the outside payment services of the real product):
//   GET  /pay/checkout/<order_no>          the checkout page the pricing page frames (Alipay-like)
//   GET  /pay/wx/<order_no>                the page behind the WeChat-like QR code (the "scan")
//   POST /pay/<checkout|wx>/<order_no>/confirm   "确认支付": the order is paid, delivered after the delay
//   POST /pay/<checkout|wx>/<order_no>/cancel    "取消": the order is closed
// Plain HTML forms, no script: the pages work inside the sandboxed frame.
import { accounts } from '../accounts.js';
import { billing } from '../billing/ledger.js';

// No frame-ancestors: the page that frames it is on the program's own scheme, which no source
// expression of a web origin matches.
const PAGE_POLICY = "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'";
const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function sendPage(response, status, title, body) {
  const html = `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<style>body{font:14px sans-serif;margin:16px;text-align:center}button{font-size:16px;padding:8px 24px;margin:6px}</style>
</head><body>${body}</body></html>`;
  response.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Length': Buffer.byteLength(html),
    'Cache-Control': 'no-store',
    'Content-Security-Policy': PAGE_POLICY,
  });
  response.end(html);
}

function orderPage(response, kind, orderNo) {
  const order = billing.orders.get(orderNo);
  if (!order) return sendPage(response, 404, '订单不存在', '<p>订单不存在</p>');
  const waiting = order.status === 0 && !billing.isExpired(order);
  const path = `/pay/${kind}/${encodeURIComponent(orderNo)}`;
  const amount = `¥${(order.payable_amount / 100).toFixed(2)}`;
  const actions = waiting
    ? `<form method="post" action="${path}/confirm"><button type="submit">确认支付</button></form>
       <form method="post" action="${path}/cancel"><button type="submit">取消</button></form>`
    : `<p>${order.status === 0 ? '订单已过期' : order.status >= 3 ? '订单已关闭' : '支付完成'}</p>`;
  sendPage(response, 200, '收银台', `<h1>${escapeHtml(order.product_name)}</h1><p>${amount}</p>${actions}`);
}

function act(response, kind, orderNo, action) {
  const problem = billing.advance(orderNo, action, accounts);
  if (problem) return sendPage(response, 409, '无法完成', `<p>${escapeHtml(problem)}</p>`);
  sendPage(response, 200, action === 'pay' ? '支付完成' : '已取消', `<p>${action === 'pay' ? '支付完成' : '已取消'}</p>`);
}

export function register(router) {
  for (const kind of ['checkout', 'wx']) {
    router.get(`/pay/${kind}/:orderNo`, (request, response, { params }) => orderPage(response, kind, params.orderNo));
    router.post(`/pay/${kind}/:orderNo/confirm`, (request, response, { params }) => act(response, kind, params.orderNo, 'pay'));
    router.post(`/pay/${kind}/:orderNo/cancel`, (request, response, { params }) => act(response, kind, params.orderNo, 'close'));
  }
}
