// A small route table. Route modules (src/routes/*.js, one per group of endpoints) export
// `register(router, service)` and add their routes with router.get / post / put / patch /
// delete. Patterns are paths whose segments may be `:name` parameters; a handler receives
// (request, response, { params, query, service }) and may be async.
export class Router {
  constructor() {
    this.routes = [];
  }

  add(method, pattern, handler) {
    const segments = pattern.split('/').filter(Boolean);
    this.routes.push({ method, segments, handler });
  }

  get(pattern, handler) { this.add('GET', pattern, handler); }
  post(pattern, handler) { this.add('POST', pattern, handler); }
  put(pattern, handler) { this.add('PUT', pattern, handler); }
  patch(pattern, handler) { this.add('PATCH', pattern, handler); }
  delete(pattern, handler) { this.add('DELETE', pattern, handler); }

  // The matching route with its parameters; `pathMatched` tells a 405 from a 404.
  match(method, pathname) {
    const parts = pathname.split('/').filter(Boolean);
    let pathMatched = false;
    for (const route of this.routes) {
      if (route.segments.length !== parts.length) continue;
      const params = {};
      let ok = true;
      for (let i = 0; i < parts.length; i += 1) {
        const segment = route.segments[i];
        let part;
        try {
          part = decodeURIComponent(parts[i]);
        } catch {
          ok = false;
          break;
        }
        if (segment.startsWith(':')) params[segment.slice(1)] = part;
        else if (segment !== part) { ok = false; break; }
      }
      if (!ok) continue;
      pathMatched = true;
      if (route.method === method) return { handler: route.handler, params };
    }
    return { handler: null, params: {}, pathMatched };
  }
}
