// Slow answers a test asks for: the next `count` calls of one route (method and path) wait
// `delay_ms` before the route (or an injected failure) answers them, as a slow service does.
const MAX_DELAY_MS = 120_000;

function delays(service) {
  service.state.injectedDelays ??= [];
  return service.state.injectedDelays;
}

// Checks and keeps a delay request; answers an error text when it is not valid.
export function injectDelay(service, spec) {
  const { method, path, count = 1, delay_ms: delayMs } = spec ?? {};
  if (typeof method !== 'string' || typeof path !== 'string' || !path.startsWith('/')) return 'method and path are required';
  if (!Number.isInteger(count) || count < 1) return 'count must be a positive integer';
  if (!Number.isInteger(delayMs) || delayMs < 1 || delayMs > MAX_DELAY_MS) return `delay_ms must be from 1 to ${MAX_DELAY_MS}`;
  delays(service).push({ method: method.toUpperCase(), path, left: count, delayMs });
  return null;
}

export function clearInjectedDelays(service) {
  delays(service).length = 0;
}

// Waits out the delay due for this call, if any.
export async function waitInjectedDelay(service, method, pathname) {
  const list = delays(service);
  const index = list.findIndex((d) => d.method === method && d.path === pathname);
  if (index < 0) return;
  const delay = list[index];
  delay.left -= 1;
  if (delay.left === 0) list.splice(index, 1);
  await new Promise((resolve) => setTimeout(resolve, delay.delayMs));
}
