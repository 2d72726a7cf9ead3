// The user record: GET /api/users (bearer) ->
//   {username, mobile_phone, avatar_url, api_key, credits, used_credits, total_credits,
//    is_first_purchase_discount}
// The knob apiKeyMissingCalls (POST /__control/auth) leaves `api_key` out of that many answers.
//
// PATCH /api/users (bearer) {username} or {avatar_url} -> 204
//   400 {error:{message, field:"username"}} for an empty or over-long name; 400 for anything
//   else that is not exactly one of the two fields (avatar_url must be an https address)
// POST /api/upload/image (bearer) multipart/form-data with one file field `avatar` (a PNG or
//   JPEG of at most 5 MiB) -> {avatar_url}, an address this service then serves
// GET /files/avatars/:name -> the uploaded picture
import crypto from 'node:crypto';

import { accounts } from '../accounts.js';
import { bearerToken, readBytes, readJson, sendBytes, sendError, sendJson, sendNoContent } from '../http.js';

const MAX_USERNAME = 30;
const MAX_IMAGE_BYTES = 5 * 1024 * 1024;
// Room for the multipart framing around the picture.
const MAX_UPLOAD_BYTES = MAX_IMAGE_BYTES + 64 * 1024;
const IMAGE_TYPES = [
  { type: 'image/png', extension: 'png', signature: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a] },
  { type: 'image/jpeg', extension: 'jpg', signature: [0xff, 0xd8, 0xff] },
];

const unauthorized = (response) => sendError(response, 401, '登录已过期，请重新登录', 'UNAUTHORIZED');

function isHttpsAddress(text) {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' && url.host !== '' && url.username === '' && url.password === '';
  } catch {
    return false;
  }
}

// The user-record change a PATCH body asks for, or an error answer.
function userChange(body) {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) return { error: ['请求格式错误'] };
  const keys = Object.keys(body);
  if (keys.length !== 1) return { error: ['请求格式错误'] };
  if (keys[0] === 'username') {
    if (typeof body.username !== 'string') return { error: ['用户名格式错误', 'username'] };
    const username = body.username.trim();
    if (username === '') return { error: ['用户名不能为空', 'username'] };
    if ([...username].length > MAX_USERNAME) return { error: [`用户名不能超过${MAX_USERNAME}个字符`, 'username'] };
    return { change: { username } };
  }
  if (keys[0] === 'avatar_url') {
    if (typeof body.avatar_url !== 'string' || !isHttpsAddress(body.avatar_url)) {
      return { error: ['头像地址无效', 'avatar_url'] };
    }
    return { change: { avatar_url: body.avatar_url } };
  }
  return { error: ['请求格式错误'] };
}

function imageType(bytes) {
  return IMAGE_TYPES.find(({ signature }) =>
    bytes.length >= signature.length && signature.every((byte, i) => bytes[i] === byte));
}

const USER_FIELDS = [
  'username', 'mobile_phone', 'avatar_url', 'api_key', 'credits', 'used_credits', 'total_credits',
  'is_first_purchase_discount',
];

export function register(router, service) {
  service.onReset.push(() => service.state.avatars?.clear());

  router.get('/api/users', (request, response) => {
    const user = accounts.userForAccessToken(bearerToken(request));
    if (!user) return sendError(response, 401, '登录已过期，请重新登录', 'UNAUTHORIZED');
    const answer = Object.fromEntries(USER_FIELDS.map((key) => [key, user[key]]));
    if (accounts.settings.apiKeyMissingCalls > 0) {
      accounts.settings.apiKeyMissingCalls -= 1;
      delete answer.api_key;
    }
    sendJson(response, 200, answer);
  });

  router.patch('/api/users', async (request, response) => {
    const user = accounts.userForAccessToken(bearerToken(request));
    if (!user) return unauthorized(response);
    let body;
    try {
      body = await readJson(request, 64 * 1024);
    } catch {
      return sendError(response, 400, '请求格式错误', 'INVALID_REQUEST');
    }
    const { change, error } = userChange(body);
    if (error) return sendError(response, 400, error[0], 'INVALID_REQUEST', { field: error[1] });
    Object.assign(user, change);
    sendNoContent(response);
  });

  router.post('/api/upload/image', async (request, response, { service }) => {
    const user = accounts.userForAccessToken(bearerToken(request));
    if (!user) return unauthorized(response);
    const contentType = request.headers['content-type'] ?? '';
    if (!/^multipart\/form-data;.*boundary=/i.test(contentType)) {
      return sendError(response, 400, '请上传图片文件', 'INVALID_REQUEST', { field: 'avatar' });
    }
    let raw;
    try {
      raw = await readBytes(request, MAX_UPLOAD_BYTES);
    } catch {
      response.setHeader('Connection', 'close');
      return sendError(response, 400, '图片大小不能超过5MB', 'FILE_TOO_LARGE', { field: 'avatar' });
    }
    let form;
    try {
      form = await new Request('https://upload.invalid/', {
        method: 'POST', headers: { 'content-type': contentType }, body: raw,
      }).formData();
    } catch {
      return sendError(response, 400, '请求格式错误', 'INVALID_REQUEST');
    }
    const file = form.get('avatar');
    if (!file || typeof file === 'string') {
      return sendError(response, 400, '请上传图片文件', 'INVALID_REQUEST', { field: 'avatar' });
    }
    const bytes = Buffer.from(await file.arrayBuffer());
    if (bytes.length > MAX_IMAGE_BYTES) {
      return sendError(response, 400, '图片大小不能超过5MB', 'FILE_TOO_LARGE', { field: 'avatar' });
    }
    const type = imageType(bytes);
    if (!type) return sendError(response, 400, '仅支持 PNG 或 JPEG 图片', 'INVALID_IMAGE', { field: 'avatar' });
    const name = `${crypto.randomUUID()}.${type.extension}`;
    service.state.avatars ??= new Map();
    service.state.avatars.set(name, { bytes, type: type.type });
    sendJson(response, 200, { avatar_url: `${service.origin}/files/avatars/${name}` });
  });

  router.get('/files/avatars/:name', (request, response, { params, service }) => {
    const stored = service.state.avatars?.get(params.name);
    if (!stored) return sendError(response, 404, 'Not found', 'not_found');
    sendBytes(response, 200, stored.bytes, stored.type);
  });
}
