// A multipart/form-data body with one file part, encoded by hand: the desktop web view cannot
// read back a form that holds a Blob (Request.arrayBuffer fails), and the shell's fetch takes
// bytes.

export interface EncodedForm {
  contentType: string;
  body: Uint8Array<ArrayBuffer>;
}

function randomBoundary(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return `----velquor-${Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("")}`;
}

/** `field` holding `file` named `filename`, typed as the file's type (else octet-stream). */
export async function encodeFileForm(field: string, file: Blob, filename: string): Promise<EncodedForm> {
  const boundary = randomBoundary();
  // Names are ours (never user input), but quotes and line breaks would still break the part.
  const quoted = (text: string) => text.replace(/["\r\n]/g, "_");
  const head = new TextEncoder().encode(
    `--${boundary}\r\n` +
      `Content-Disposition: form-data; name="${quoted(field)}"; filename="${quoted(filename)}"\r\n` +
      `Content-Type: ${file.type || "application/octet-stream"}\r\n\r\n`,
  );
  const tail = new TextEncoder().encode(`\r\n--${boundary}--\r\n`);
  const content = new Uint8Array(await file.arrayBuffer());
  const body = new Uint8Array(head.length + content.length + tail.length);
  body.set(head, 0);
  body.set(content, head.length);
  body.set(tail, head.length + content.length);
  return { contentType: `multipart/form-data; boundary=${boundary}`, body };
}
