// The one service call the start-up preparation makes: GET <service base>/experts with the
// bearer token, through the page's service client (the desktop's HTTP plugin, the shared
// refresh on a 401 and the service's error texts).
import { ApiError, fetchExperts } from "../account/api-client";

export { ApiError };

export type CatalogueFetcher = (token: string, signal: AbortSignal) => Promise<unknown>;

export const fetchExpertCatalogue: CatalogueFetcher = (token, signal) => fetchExperts(token, signal);
