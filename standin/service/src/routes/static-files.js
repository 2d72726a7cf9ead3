// The static file host's pictures that the page shows:
//   GET /static/common/assets/images/velquor_qrcode.png           the support and community QR code
//   GET /static/common/assets/images/velquor_official_qrcode.png  the official account's QR code
// Each is a real QR code (PNG) that encodes an address of this service; any other name is 404.
import QRCode from 'qrcode';

import { sendBytes, sendError } from '../http.js';

const PICTURES = {
  'velquor_qrcode.png': '/contact/community',
  'velquor_official_qrcode.png': '/contact/official-account',
};

export function register(router, service) {
  const made = new Map();
  router.get('/static/common/assets/images/:file', async (request, response, { params }) => {
    const target = Object.hasOwn(PICTURES, params.file) ? PICTURES[params.file] : null;
    if (target === null) {
      sendError(response, 404, 'no such picture', 'not_found');
      return;
    }
    if (!made.has(params.file)) {
      made.set(params.file, await QRCode.toBuffer(`${service.origin}${target}`, { type: 'png', width: 340, margin: 2 }));
    }
    sendBytes(response, 200, made.get(params.file), 'image/png');
  });
}
