// Signatures in the minisign format with the test keys of tests/fixtures/minisign (test-only
// keys, never release keys): Ed25519 over the BLAKE2b-512 hash of the file ("ED").
import { createHash, createPrivateKey, sign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const KEYS = join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/minisign');
const PKCS8_ED25519 = Buffer.from('302e020100300506032b657004220420', 'hex');

function secretKey(name) {
  const line = readFileSync(join(KEYS, `${name}.key`), 'utf8').split('\n')[1];
  const bytes = Buffer.from(line, 'base64');
  const keyId = bytes.subarray(54, 62);
  const seed = bytes.subarray(62, 94);
  const key = createPrivateKey({ key: Buffer.concat([PKCS8_ED25519, seed]), format: 'der', type: 'pkcs8' });
  return { keyId, key };
}

/** The signature file's text for `bytes`, signed with the test key `name` ("hotswap", "updater"). */
export function signBytes(name, bytes, trustedComment = `timestamp:${Math.floor(Date.now() / 1000)}`) {
  const { keyId, key } = secretKey(name);
  const hash = createHash('blake2b512').update(bytes).digest();
  const signature = sign(null, hash, key);
  const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), key);
  return [
    'untrusted comment: signature from the stand-in service',
    Buffer.concat([Buffer.from('ED'), keyId, signature]).toString('base64'),
    `trusted comment: ${trustedComment}`,
    global.toString('base64'),
    '',
  ].join('\n');
}
