// The deployment values the desktop shell hands to the page before its scripts run
// (window.__VELQUOR_DEPLOYMENT__): service addresses, analytics intake, CAPTCHA settings.
export interface DeploymentValues {
  service_api_base?: string;
  analytics_endpoint?: string;
  analytics_site_domain?: string;
  captcha_script_url?: string;
  /** The sandboxed frame, on the CAPTCHA's own origin, in which the widget runs. */
  captcha_frame_url?: string;
  captcha_tenant_prefix?: string;
  captcha_scene_id?: string;
  product_site?: string;
  documentation_site?: string;
  static_files_base?: string;
  /** The origin of the payment pages ("https://host[:port]"): the only one a payment address may name. */
  payment_checkout_origin?: string;
}

declare global {
  interface Window {
    __VELQUOR_DEPLOYMENT__?: DeploymentValues;
  }
}

/** The program's built-in values (context/deployment.json), put in by the page's build. */
declare const __VELQUOR_BUILT_IN_DEPLOYMENT__: DeploymentValues | undefined;

/** The values the page was built with; what a page outside the desktop shell falls back to. */
export function builtInDeployment(): DeploymentValues {
  return typeof __VELQUOR_BUILT_IN_DEPLOYMENT__ === "undefined" ? {} : __VELQUOR_BUILT_IN_DEPLOYMENT__;
}

/** The values; an empty record outside the desktop shell. */
export function deployment(): DeploymentValues {
  if (typeof window === "undefined") return {};
  return window.__VELQUOR_DEPLOYMENT__ ?? {};
}

function siteUrl(site: string | undefined, path: string): string | undefined {
  if (!site) return undefined;
  return new URL(path.replace(/^\//, ""), site.endsWith("/") ? site : `${site}/`).toString();
}

/** An address on the product's web site ("/terms" -> "<site>/terms"); none without a site. */
export function productSiteUrl(path: string): string | undefined {
  return siteUrl(deployment().product_site, path);
}

/** An address on the documentation site ("/help/contact" -> "<site>/help/contact"); none without a site. */
export function documentationUrl(path: string): string | undefined {
  return siteUrl(deployment().documentation_site, path);
}
