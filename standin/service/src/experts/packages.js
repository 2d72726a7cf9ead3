// Skill packages: ZIP archives holding one Skill with its SKILL.md, built from the
// catalogue's definitions on first request and kept in memory.
import { strToU8, zipSync } from 'fflate';

import { skillDefinition } from './catalog.js';

const cache = new Map();
// A fixed time stamp keeps the archives identical from run to run.
const MTIME = new Date('2025-01-01T00:00:00Z');

export function skillMarkdown(skill) {
  return `---\nname: ${skill.name}\ndescription: ${skill.description}\n---\n${skill.body}`;
}

// The archive of a Skill revision as a Buffer, or null for an unknown Skill.
export function skillPackage(revision, name) {
  const key = `${name}@${revision}`;
  if (cache.has(key)) return cache.get(key);
  const skill = skillDefinition(revision, name);
  if (!skill) return null;
  const files = { 'SKILL.md': strToU8(skillMarkdown(skill)) };
  for (const [file, text] of Object.entries(skill.files)) files[file] = strToU8(text);
  const tree = skill.folder ? { [skill.folder]: files } : files;
  const bytes = Buffer.from(zipSync(tree, { level: 6, mtime: MTIME }));
  cache.set(key, bytes);
  return bytes;
}
