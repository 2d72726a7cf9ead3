// The service's own certificate authority and server certificate, made with the openssl
// command on the first run in a state folder and reused afterwards. Test-only keys: they
// never leave the state folder.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

export function ensureCertificates(stateDir) {
  fs.mkdirSync(stateDir, { recursive: true, mode: 0o700 });
  const files = {
    caFile: path.join(stateDir, 'ca.crt'),
    caKey: path.join(stateDir, 'ca.key'),
    certFile: path.join(stateDir, 'leaf.crt'),
    keyFile: path.join(stateDir, 'leaf.key'),
  };
  if (Object.values(files).every((file) => fs.existsSync(file))) return files;

  // Made in a scratch folder and moved into place, so a second service starting on the
  // same folder never sees half a set.
  const scratch = fs.mkdtempSync(path.join(stateDir, 'certificates-'));
  try {
    const curve = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
    openssl(['req', '-x509', ...curve, '-days', '3650', '-subj', '/CN=Velquor Stand-in Test CA',
      '-keyout', 'ca.key', '-out', 'ca.crt',
      '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], scratch);
    openssl(['req', ...curve, '-subj', '/CN=127.0.0.1', '-keyout', 'leaf.key', '-out', 'leaf.csr'], scratch);
    fs.writeFileSync(path.join(scratch, 'leaf.ext'), [
      'subjectAltName=IP:127.0.0.1,DNS:localhost',
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature',
      'extendedKeyUsage=serverAuth',
      '',
    ].join('\n'));
    openssl(['x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.crt', '-CAkey', 'ca.key', '-CAcreateserial',
      '-days', '825', '-sha256', '-extfile', 'leaf.ext', '-out', 'leaf.crt'], scratch);
    for (const name of ['ca.key', 'leaf.key']) fs.chmodSync(path.join(scratch, name), 0o600);
    for (const name of ['ca.key', 'ca.crt', 'leaf.key', 'leaf.crt']) {
      fs.renameSync(path.join(scratch, name), path.join(stateDir, name));
    }
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  return files;
}

// A self-signed server certificate for 127.0.0.1 and localhost that no authority of the program
// vouches for: what a program meets behind an intercepting relay. Made on first use.
export function ensureUntrustedCertificate(stateDir) {
  const files = {
    certFile: path.join(stateDir, 'untrusted.crt'),
    keyFile: path.join(stateDir, 'untrusted.key'),
  };
  if (Object.values(files).every((file) => fs.existsSync(file))) return files;
  const scratch = fs.mkdtempSync(path.join(stateDir, 'certificates-'));
  try {
    openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '825',
      '-subj', '/CN=Velquor Stand-in Untrusted Relay', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
      '-keyout', 'untrusted.key', '-out', 'untrusted.crt'], scratch);
    fs.chmodSync(path.join(scratch, 'untrusted.key'), 0o600);
    for (const name of ['untrusted.key', 'untrusted.crt']) {
      fs.renameSync(path.join(scratch, name), path.join(stateDir, name));
    }
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  return files;
}
