#pragma once
// Deployment values: the hosts and keys of the service this build talks to. The defaults
// are context/deployment.json, compiled in (they point at the local stand-in service and
// its test keys). The environment variable VELQUOR_DEPLOYMENT may name a JSON file whose
// members replace some of them at run time; VELQUOR_CA_BUNDLE replaces `ca_bundle`.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::context {

struct Deployment {
  std::string service_api_base;       // the service's API base address ("https://host/api")
  std::string analytics_endpoint;     // usage analytics intake ("https://host/api/event")
  std::string analytics_site_domain;  // the product web application's domain, as analytics reports it
  std::string captcha_script_url;     // the CAPTCHA vendor script (runs only inside the CAPTCHA frame)
  std::string captcha_frame_url;      // the sandboxed frame, on the CAPTCHA's own origin, that runs the widget
  std::string captcha_tenant_prefix;  // 6 characters
  // The origin of the payment pages ("https://host[:port]"): the checkout page the page frames
  // and the address behind a payment QR code must be on it.
  std::string payment_checkout_origin;
  std::string captcha_scene_id;  // 8 characters
  std::string product_site;
  std::string documentation_site;
  std::string static_files_base;    // the static file host (QR pictures and the like)
  std::string engine_product_site;  // the engine product's web address, named in its instructions
  std::string update_manifest;      // application updates: the manifest address
  std::string hotswap_endpoint;     // interface bundles: a template with {{current_sequence}}
  std::string crash_report_dsn;     // https://<32 hex digits>@<crash intake host>/<project>
  std::string hotswap_pubkey;       // minisign public key, one-line form (56 characters)
  std::string updater_pubkey;       // base64 of a whole minisign public-key file
  // Hosts that the page's HTTP scope names besides the service; each is empty until a
  // deployment sets it, and an empty one grants nothing.
  std::string brand_ops_api_host;    // the further brand's operations API host
  std::string brand_domain;          // every proper subdomain of it is in scope
  std::string company_domain;        // every proper subdomain of it is in scope
  std::string development_api_base;  // the development API server (development builds only)
  // The engine sandbox mode of the hidden title conversations: the most restrictive mode
  // the deployed engine offers ("read-only"), since their prompts carry user text.
  std::string title_sandbox_mode;
  // A CA file to trust besides the system's, and the service's own certificate, for a
  // service with a private certificate authority (the stand-in).
  std::optional<std::filesystem::path> ca_bundle;
  std::optional<std::filesystem::path> leaf_certificate;

  // Derived: "https://host[:port]" of captcha_frame_url (the only CAPTCHA origin the page admits, as a frame).
  std::string captcha_frame_origin;
};

// The text of context/deployment.json as it was built into the program.
std::string_view builtin_deployment_text();

// A complete deployment from JSON text: every key present and valid. `source` names the
// text in error messages.
std::expected<Deployment, std::string> parse_deployment(std::string_view json_text, std::string_view source);

// `base` with the members of the JSON object in `file` replacing its values. Unknown keys,
// repeated keys, wrong types and invalid values (service addresses must be https, with a
// host) are refused with an error naming the file and the key.
std::expected<Deployment, std::string> apply_deployment_override(const Deployment& base,
                                                                 const std::filesystem::path& file);

// The built-in values, then the VELQUOR_DEPLOYMENT file, then VELQUOR_CA_BUNDLE.
std::expected<Deployment, std::string> load_deployment_from_environment();

// load_deployment_from_environment(), done once on first use. Start-up calls it first and
// ends the program with the error text when it failed.
const std::expected<Deployment, std::string>& deployment_status();
// The loaded values. Must not be called after deployment_status() failed (the program
// stops with the error if it is).
const Deployment& deployment();

// The values the page needs, as one JSON object with the deployment file's key names
// (service_api_base, analytics_endpoint, analytics_site_domain, captcha_script_url,
// captcha_frame_url, captcha_tenant_prefix, captcha_scene_id, product_site, documentation_site,
// static_files_base, payment_checkout_origin). The web view hands it to the page before its scripts run, as
// window.__VELQUOR_DEPLOYMENT__.
std::string page_deployment_json(const Deployment& values);
std::string page_deployment_json();

}  // namespace velquor::context
