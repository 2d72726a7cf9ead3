// Console forwarding to the native log. Loaded by the entry module before the
// main module, so that everything the page logs from then on is forwarded.

/**
 * Placeholder: the console is not forwarded yet, so page output shows only in the
 * developer console. The forwarding to "plugin:log|log" replaces this body.
 */
export function installConsoleForwarding(): void {}
