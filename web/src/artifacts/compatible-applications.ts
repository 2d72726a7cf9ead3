// The applications that can open a file, cached per extension for a minute and shared while a
// request runs; invalidated when the window regains focus, so new installs show up.
import { invoke } from "../shell/bridge";
import type { CompatibleApplication } from "../shell/command-types";

export const APPLICATIONS_TTL_MS = 60_000;

type Fetch = (path: string) => Promise<CompatibleApplication[]>;
const defaultFetch: Fetch = (path) => invoke("artifact_compatible_applications", { path });

export function applicationsKey(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? path;
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot).toLowerCase() : path;
}

export function createApplicationsCache(fetch: Fetch = defaultFetch, now = () => Date.now()) {
  const entries = new Map<string, { applications: CompatibleApplication[]; cachedAt: number }>();
  const inFlight = new Map<string, Promise<CompatibleApplication[]>>();
  const generations = new Map<string, number>();
  const drop = (key: string) => {
    entries.delete(key);
    inFlight.delete(key);
    generations.set(key, (generations.get(key) ?? 0) + 1);
  };
  return {
    cached: (path: string) => entries.get(applicationsKey(path))?.applications ?? null,
    isFresh(path: string) {
      const entry = entries.get(applicationsKey(path));
      return entry !== undefined && now() - entry.cachedAt < APPLICATIONS_TTL_MS;
    },
    compatibleApplications(path: string): Promise<CompatibleApplication[]> {
      const key = applicationsKey(path);
      const entry = entries.get(key);
      if (entry && now() - entry.cachedAt < APPLICATIONS_TTL_MS) return Promise.resolve(entry.applications);
      const running = inFlight.get(key);
      if (running) return running;
      const generation = generations.get(key) ?? 0;
      const request = fetch(path)
        .then((answer) => {
          const applications = Array.isArray(answer) ? answer : [];
          // Desktop entries always come with their icon resolved natively, so every answer is kept.
          if ((generations.get(key) ?? 0) === generation) entries.set(key, { applications, cachedAt: now() });
          return applications;
        })
        .finally(() => {
          if (inFlight.get(key) === request) inFlight.delete(key);
        });
      inFlight.set(key, request);
      return request;
    },
    invalidate(path?: string) {
      if (path !== undefined) drop(applicationsKey(path));
      else for (const key of new Set([...entries.keys(), ...inFlight.keys()])) drop(key);
    },
  };
}

export const applicationsCache = createApplicationsCache();
