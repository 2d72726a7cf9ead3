// Test fixture: a ZIP archive whose directory claims the given sizes (entries hold no data).
export function zipClaiming(entries: Array<{ name: string; size: number; zip64?: boolean }>): Uint8Array {
  const parts: number[] = [];
  const central: number[] = [];
  const u16 = (out: number[], v: number) => out.push(v & 0xff, (v >>> 8) & 0xff);
  const u32 = (out: number[], v: number) => out.push(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff);
  const u64 = (out: number[], v: number) => {
    u32(out, v % 2 ** 32);
    u32(out, Math.floor(v / 2 ** 32));
  };
  for (const entry of entries) {
    const name = Array.from(new TextEncoder().encode(entry.name));
    const offset = parts.length;
    u32(parts, 0x04034b50);
    for (let i = 0; i < 22; i++) parts.push(0);
    u16(parts, name.length);
    u16(parts, 0);
    parts.push(...name);
    u32(central, 0x02014b50);
    u16(central, 45);
    u16(central, 45);
    for (let i = 0; i < 12; i++) central.push(0);
    u32(central, 0);
    u32(central, entry.zip64 ? 0xffffffff : entry.size);
    u16(central, name.length);
    u16(central, entry.zip64 ? 12 : 0);
    for (let i = 0; i < 10; i++) central.push(0);
    u32(central, offset);
    central.push(...name);
    if (entry.zip64) {
      u16(central, 1);
      u16(central, 8);
      u64(central, entry.size);
    }
  }
  const directoryOffset = parts.length;
  const end: number[] = [];
  u32(end, 0x06054b50);
  u32(end, 0);
  u16(end, entries.length);
  u16(end, entries.length);
  u32(end, central.length);
  u32(end, directoryOffset);
  u16(end, 0);
  return new Uint8Array([...parts, ...central, ...end]);
}
