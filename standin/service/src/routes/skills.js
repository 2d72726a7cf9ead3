// Skill packages: GET /skills/<revision>/<skill>.zip answers the ZIP archive.
import { skillPackage } from '../experts/packages.js';
import { sendBytes, sendError } from '../http.js';

export function register(router) {
  router.get('/skills/:revision/:file', (request, response, { params }) => {
    const match = /^([a-z0-9-]+)\.zip$/.exec(params.file);
    const bytes = match ? skillPackage(params.revision, match[1]) : null;
    if (!bytes) {
      sendError(response, 404, 'Not found', 'not_found');
      return;
    }
    sendBytes(response, 200, bytes, 'application/zip');
  });
}
