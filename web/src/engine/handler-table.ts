// The converters' tables of handlers by record kind.

/** A table of handlers by kind, from entries that each name the kinds one handler reads. */
export function handlerTable<H>(entries: ReadonlyArray<readonly [readonly string[], H]>): ReadonlyMap<string, H> {
  const table = new Map<string, H>();
  for (const [kinds, handler] of entries) for (const kind of kinds) table.set(kind, handler);
  return table;
}
