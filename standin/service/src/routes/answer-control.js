// Test controls of answers that are not the service's (not part of the real service):
//   POST /__control/answer {method, path, count, kind, status, body}   the next `count` calls of
//                              that route get the injected answer (injected-answers.js): "json"
//                              (any JSON body), "html" (a gateway's error page), "hold", "cut"
//   POST /__control/away {away, kind}      while away is true, every call but these controls is
//                              left unanswered: kind "cut" (the default) closes its connection,
//                              "hold" takes it and never answers; accounts and tokens are kept
//   POST /__control/certificate {trusted}  new connections get the service's certificate (true)
//                              or a self-signed one the program does not trust (false)
// POST /__control/reset forgets the answers, ends "away" and goes back to the trusted certificate.
import { AWAY_KINDS, clearInjectedAnswers, injectAnswer, setAway } from '../injected-answers.js';
import { readJson, sendError, sendJson } from '../http.js';

const bodyOf = (request) => readJson(request).catch(() => null);

export function register(router, service) {
  service.onReset.push(() => {
    clearInjectedAnswers(service);
    service.useCertificate?.(true);
  });

  router.post('/__control/answer', async (request, response) => {
    const problem = injectAnswer(service, await bodyOf(request));
    if (problem) return sendError(response, 400, problem, 'bad_answer');
    sendJson(response, 200, { ok: true });
  });

  router.post('/__control/away', async (request, response) => {
    const { away, kind = 'cut' } = (await bodyOf(request)) ?? {};
    if (typeof away !== 'boolean') return sendError(response, 400, 'away must be true or false', 'bad_away');
    if (!AWAY_KINDS.includes(kind)) return sendError(response, 400, `kind must be one of ${AWAY_KINDS.join(', ')}`, 'bad_away');
    setAway(service, away ? kind : null);
    sendJson(response, 200, { away, kind });
  });

  router.post('/__control/certificate', async (request, response) => {
    const trusted = (await bodyOf(request))?.trusted;
    if (typeof trusted !== 'boolean') return sendError(response, 400, 'trusted must be true or false', 'bad_certificate');
    try {
      service.useCertificate(trusted);
    } catch (error) {
      return sendError(response, 500, `certificate not changed: ${error.message}`, 'internal');
    }
    sendJson(response, 200, { trusted });
  });
}
