// The paid side of the stand-in service, kept in memory per user: orders and their payment,
// the credit ledger, activity packages, redemption codes, and a clock that tests may move.
//
// An order waits (status 0) until its payment page is confirmed; it is then paid (1) and
// delivered (2, credits granted) after `deliveryDelayMs`. A waiting order whose window
// (`orderWindowSeconds` of the stand-in clock) has passed is expired: its status query answers
// 410 PAYMENT_SESSION_EXPIRED and it is listed as closed (4).
import crypto from 'node:crypto';

export const PRODUCTS = {
  1: { name: '涡轮加速包', price: 4900, firstPurchasePrice: 990, credits: 2000 },
  2: { name: '火箭加速包', price: 13900, firstPurchasePrice: null, credits: 6000 },
};
export const PAYMENT_METHODS = { 1: 'alipay', 3: 'wechat' };
const FIRST_PURCHASE_END = Date.parse('2026-12-31T23:59:59+08:00');

const DEFAULTS = { deliveryDelayMs: 1500, orderWindowSeconds: 900 };
const SEED_CODES = [['VQ-GIFT-500', 500], ['VQ-GIFT-1500', 1500]];

const pad = (n) => String(n).padStart(2, '0');

// China time without a zone, in the service's two forms.
export function chinaTime(ms, form = 'dashed') {
  const d = new Date(ms + 8 * 3600_000);
  const date = [d.getUTCFullYear(), pad(d.getUTCMonth() + 1), pad(d.getUTCDate())];
  if (form === 'dotted') return `${date.join('.')} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`;
  return `${date.join('-')} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
}

export class Billing {
  constructor() {
    this.timers = new Set();
    this.reset();
  }

  reset() {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    this.settings = { ...DEFAULTS };
    // Answer shapes a test may ask for (see POST /__control/billing).
    this.knobs = { paymentUrl: null, omitRedeemedCount: false };
    this.clockOffsetMs = 0;
    this.orders = new Map(); // order_no -> order
    this.perUser = new Map(); // mobile_phone -> {ledger, redemptions, packages}
    this.codes = new Map(SEED_CODES.map(([code, credits]) => [code, { credits, usedBy: null }]));
  }

  now() {
    return Date.now() + this.clockOffsetMs;
  }

  setClock({ now, advanceMs }) {
    if (now !== undefined) {
      const target = typeof now === 'number' ? now : Date.parse(now);
      if (!Number.isFinite(target)) throw new Error('now must be a time');
      this.clockOffsetMs = target - Date.now();
    }
    if (advanceMs !== undefined) {
      if (!Number.isInteger(advanceMs)) throw new Error('advance_ms must be an integer');
      this.clockOffsetMs += advanceMs;
    }
    return { now: new Date(this.now()).toISOString() };
  }

  configure(changes) {
    for (const [name, value] of Object.entries(changes ?? {})) {
      if (name in this.settings) {
        if (!Number.isInteger(value) || value < 0) throw new Error(`${name} must be a non-negative integer`);
        this.settings[name] = value;
      } else if (name === 'paymentUrl') {
        if (value !== null && typeof value !== 'string') throw new Error('paymentUrl must be a text or null');
        this.knobs.paymentUrl = value;
      } else if (name === 'omitRedeemedCount') {
        this.knobs.omitRedeemedCount = value === true;
      } else {
        throw new Error(`unknown setting ${name}`);
      }
    }
    return { ...this.settings, ...this.knobs };
  }

  userData(user) {
    let data = this.perUser.get(user.mobile_phone);
    if (!data) {
      const now = this.now();
      data = {
        ledger: [{ type: '注册赠送', credits: user.total_credits, created_at: chinaTime(now, 'dotted') }],
        redemptions: [],
        packages: [],
      };
      this.perUser.set(user.mobile_phone, data);
    }
    return data;
  }

  addPackage(user, { credits, expiresInSeconds }) {
    const expires = this.now() + expiresInSeconds * 1000;
    this.userData(user).packages.push({ credits, used_credits: 0, total_credits: credits, expires_at: chinaTime(expires) });
  }

  addCode(code, credits) {
    this.codes.set(code, { credits, usedBy: null });
  }

  grant(user, credits, type) {
    const data = this.userData(user);
    user.credits += credits;
    user.total_credits += credits;
    data.ledger.unshift({ type, credits, created_at: chinaTime(this.now()) });
  }

  // Redeems a code: the answer, or {error: [status, message, code]}.
  redeem(user, code) {
    const entry = this.codes.get(code);
    if (!entry) return { error: [400, '兑换码无效', 'INVALID_CODE'] };
    if (entry.usedBy) return { error: [400, '兑换码已被使用', 'CODE_USED'] };
    entry.usedBy = user.mobile_phone;
    this.grant(user, entry.credits, '兑换码');
    this.userData(user).redemptions.unshift({ code, credits: entry.credits });
    const answer = { balance: user.credits };
    if (!this.knobs.omitRedeemedCount) answer.redeemed_credits = entry.credits;
    return { answer };
  }

  createOrder(user, productId, method, origin) {
    const product = PRODUCTS[productId];
    const now = this.now();
    const discounted = product.firstPurchasePrice !== null && user.is_first_purchase_discount && now <= FIRST_PURCHASE_END;
    const payable = discounted ? product.firstPurchasePrice : product.price;
    const orderNo = `VQ${chinaTime(now).replace(/\D/g, '')}${crypto.randomBytes(3).toString('hex').toUpperCase()}`;
    const page = PAYMENT_METHODS[method] === 'wechat' ? 'wx' : 'checkout';
    const order = {
      order_no: orderNo,
      phone: user.mobile_phone,
      product_id: productId,
      payment_method: method,
      product_name: product.name,
      price: product.price,
      payable_amount: payable,
      discount_amount: product.price - payable,
      total_koin: product.credits,
      status: 0,
      created_at: now,
      paid_at: null,
      payment_url: this.knobs.paymentUrl ?? `${origin}/pay/${page}/${encodeURIComponent(orderNo)}`,
    };
    this.orders.set(orderNo, order);
    return order;
  }

  // A waiting order past its window counts as expired.
  isExpired(order) {
    return order.status === 0 && this.now() >= order.created_at + this.settings.orderWindowSeconds * 1000;
  }

  listedStatus(order) {
    return this.isExpired(order) ? 4 : order.status;
  }

  // Moves an order on: "pay" (then delivery after the delay), "deliver", "fail", "close",
  // "expire". Answers an error text when the order cannot take that step.
  advance(orderNo, action, accounts) {
    const order = this.orders.get(orderNo);
    if (!order) return 'no such order';
    const waiting = order.status === 0 && !this.isExpired(order);
    switch (action) {
      case 'pay': {
        if (!waiting) return 'the order is not waiting for payment';
        order.status = 1;
        order.paid_at = this.now();
        const timer = setTimeout(() => {
          this.timers.delete(timer);
          this.deliver(order, accounts);
        }, this.settings.deliveryDelayMs);
        this.timers.add(timer);
        return null;
      }
      case 'deliver':
        if (order.status !== 1) return 'the order is not paid';
        this.deliver(order, accounts);
        return null;
      case 'fail':
      case 'close':
        if (!waiting) return 'the order is not waiting for payment';
        order.status = action === 'fail' ? 3 : 4;
        return null;
      case 'expire':
        if (!waiting) return 'the order is not waiting for payment';
        order.created_at = this.now() - this.settings.orderWindowSeconds * 1000;
        return null;
      default:
        return 'action must be pay, deliver, fail, close or expire';
    }
  }

  deliver(order, accounts) {
    if (order.status !== 1) return;
    const user = accounts.users.get(order.phone);
    order.status = 2;
    if (!user) return;
    this.grant(user, order.total_koin, `购买${order.product_name}`);
    if (order.product_id === 1) user.is_first_purchase_discount = false;
  }

  ordersOf(user) {
    return [...this.orders.values()].filter((o) => o.phone === user.mobile_phone).reverse();
  }
}

// The one table of the running service.
export const billing = new Billing();

// One page of a list: {items, page_number, page_size, total_count}, or null for bad paging.
export function pageOf(list, query) {
  const page = Number(query.get('page_number') ?? '1');
  const size = Number(query.get('page_size') ?? '10');
  if (!Number.isSafeInteger(page) || page < 1 || !Number.isSafeInteger(size) || size < 1 || size > 100) return null;
  return { items: list.slice((page - 1) * size, page * size), page_number: page, page_size: size, total_count: list.length };
}
