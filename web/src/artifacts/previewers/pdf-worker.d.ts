// The PDF renderer's worker module, which tests load into their own thread (the package gives
// it no types of its own).
declare module "pdfjs-dist/legacy/build/pdf.worker.mjs" {
  export const WorkerMessageHandler: unknown;
}
