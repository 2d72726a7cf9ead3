// Answer helpers in the service's own shape: JSON with snake_case keys; errors as
// {"error": {"message", "code"}} (with "field" and "request_id" when given) and the HTTP status.
export function sendJson(response, status, body) {
  const text = JSON.stringify(body);
  response.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
  });
  response.end(text);
}

export function sendError(response, status, message, code, details = {}) {
  const error = { message, code: code ?? null };
  if (details.field !== undefined) error.field = details.field;
  if (details.request_id !== undefined) error.request_id = details.request_id;
  sendJson(response, status, { error });
}

export function sendNoContent(response) {
  response.writeHead(204);
  response.end();
}

export function sendBytes(response, status, bytes, contentType) {
  response.writeHead(status, { 'Content-Type': contentType, 'Content-Length': bytes.length });
  response.end(bytes);
}

// The request body as bytes; rejects (and pauses the request) once it passes `limit` bytes.
export function readBytes(request, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        request.pause();
        reject(new Error('request body too large'));
        return;
      }
      chunks.push(chunk);
    });
    request.on('end', () => resolve(Buffer.concat(chunks)));
    request.on('error', reject);
  });
}

// The request body parsed as JSON (an empty body is null); rejects on invalid JSON or a
// body over `limit` bytes.
export function readJson(request, limit = 1024 * 1024) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new Error('request body too large'));
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      if (text.trim() === '') return resolve(null);
      try {
        resolve(JSON.parse(text));
      } catch (error) {
        reject(error);
      }
    });
    request.on('error', reject);
  });
}

// The bearer token of a request, or null.
export function bearerToken(request) {
  const header = request.headers.authorization ?? '';
  const match = /^Bearer (.+)$/.exec(header);
  return match ? match[1] : null;
}
