/*
 * Turns JSON text into a checked Deployment. A table ties each key to a rule and a member;
 * parse_object reads the text, apply_members walks its keys, and assign checks and stores each
 * value. The built-in text must hold every key of the table, while an override file may hold just
 * some and is applied to a copy of the base. The signing keys come from build settings instead.
 * deployment_status() runs the whole load once and keeps the outcome, good or bad, and
 * deployment() hands out the value from it.
 */
#include "context/deployment.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/log.hpp"

namespace velquor::context {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kTarget = "velquor::context";
// 1,048,576 bytes; a file of exactly this size is still read.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

// Selects the rule that check_text applies to a value. OptionalPath is the exception: assign
// handles it, because null is a valid value there.
enum class Kind {
  HttpsUrl,          // a service address
  EndpointTemplate,  // a service address holding {{current_sequence}}
  Dsn,               // a service address whose user part is a 32-digit lower-case hex key
  SiteDomain,        // host[:port]
  Text6,
  Text8,
  HotswapKey,
  UpdaterKey,
  OptionalPath,      // an absolute path or null
  OptionalHost,      // a host name, or "" when the deployment has none
  OptionalHttpsUrl,  // a service address, or "" when the deployment has none
  HttpsOrigin,       // "https://host[:port]", nothing else
  SandboxMode,       // an engine sandbox mode name: lower-case letters and inner hyphens
};

// Each row sets one of the two member pointers: `path` for OptionalPath, `text` for the other
// kinds. assign picks the pointer by kind without testing it for null, so a new row must keep the
// pairing.
struct Field {
  std::string_view name;
  Kind kind;
  std::string Deployment::*text = nullptr;
  std::optional<fs::path> Deployment::*path = nullptr;
};

#if !defined(VELQUOR_HOTSWAP_PUBKEY) || !defined(VELQUOR_UPDATER_PUBKEY)
#error "the signing public keys are build settings (CMake cache variables of the same names)"
#endif

// The public keys that interface bundles and application updates must be signed with are
// set when the program is built, never by a deployment file read at run time.
struct BuildTimeKey {
  std::string_view name;
  std::string_view setting;
  Kind kind;
  std::string Deployment::*text;
  std::string_view value;
};
// Used twice: apply_members refuses these names in JSON, and parse_deployment checks the built-in
// values and stores them. They are not in fields(), so a deployment text is not asked for them.
constexpr BuildTimeKey kBuildTimeKeys[] = {
    {"hotswap_pubkey", "VELQUOR_HOTSWAP_PUBKEY", Kind::HotswapKey, &Deployment::hotswap_pubkey, VELQUOR_HOTSWAP_PUBKEY},
    {"updater_pubkey", "VELQUOR_UPDATER_PUBKEY", Kind::UpdaterKey, &Deployment::updater_pubkey, VELQUOR_UPDATER_PUBKEY},
};

// The order of rows decides which missing key is reported first. captcha_frame_origin has no row
// because it is computed, so a file that names it is refused for an unknown key.
const std::vector<Field>& fields() {
  static const std::vector<Field> kFields = {
      {"service_api_base", Kind::HttpsUrl, &Deployment::service_api_base},
      {"analytics_endpoint", Kind::HttpsUrl, &Deployment::analytics_endpoint},
      {"analytics_site_domain", Kind::SiteDomain, &Deployment::analytics_site_domain},
      {"captcha_script_url", Kind::HttpsUrl, &Deployment::captcha_script_url},
      {"captcha_frame_url", Kind::HttpsUrl, &Deployment::captcha_frame_url},
      {"captcha_tenant_prefix", Kind::Text6, &Deployment::captcha_tenant_prefix},
      {"captcha_scene_id", Kind::Text8, &Deployment::captcha_scene_id},
      {"payment_checkout_origin", Kind::HttpsOrigin, &Deployment::payment_checkout_origin},
      {"product_site", Kind::HttpsUrl, &Deployment::product_site},
      {"documentation_site", Kind::HttpsUrl, &Deployment::documentation_site},
      {"static_files_base", Kind::HttpsUrl, &Deployment::static_files_base},
      {"engine_product_site", Kind::HttpsUrl, &Deployment::engine_product_site},
      {"update_manifest", Kind::HttpsUrl, &Deployment::update_manifest},
      {"hotswap_endpoint", Kind::EndpointTemplate, &Deployment::hotswap_endpoint},
      {"crash_report_dsn", Kind::Dsn, &Deployment::crash_report_dsn},
      {"brand_ops_api_host", Kind::OptionalHost, &Deployment::brand_ops_api_host},
      {"brand_domain", Kind::OptionalHost, &Deployment::brand_domain},
      {"company_domain", Kind::OptionalHost, &Deployment::company_domain},
      {"development_api_base", Kind::OptionalHttpsUrl, &Deployment::development_api_base},
      {"title_sandbox_mode", Kind::SandboxMode, &Deployment::title_sandbox_mode},
      {"ca_bundle", Kind::OptionalPath, nullptr, &Deployment::ca_bundle},
      {"leaf_certificate", Kind::OptionalPath, nullptr, &Deployment::leaf_certificate},
  };
  return kFields;
}

// Null means the key is unknown. The pointer stays valid because the table is static.
const Field* find_field(std::string_view name) {
  for (const Field& f : fields())
    if (f.name == name) return &f;
  return nullptr;
}

struct UrlParts {
  std::string host;
  std::string port;  // empty when none is given
  std::string user;
};

std::string curl_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// The loop variable is unsigned on purpose: with a signed char, bytes from 0x80 up would be
// negative and count as control characters.
bool has_control_or_blank(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

// An absolute https address with a host. Plain http is refused for every host, loopback
// included.
std::expected<UrlParts, std::string> parse_https(std::string_view text) {
  if (!text.starts_with("https://") || text.size() == 8 || text[8] == '/' || has_control_or_blank(text))
    return std::unexpected(std::string("must be an https URL with a host"));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
    return std::unexpected(std::string("must be an https URL with a host"));
  UrlParts parts{curl_part(url.get(), CURLUPART_HOST), curl_part(url.get(), CURLUPART_PORT),
                 curl_part(url.get(), CURLUPART_USER)};
  if (curl_part(url.get(), CURLUPART_SCHEME) != "https" || parts.host.empty())
    return std::unexpected(std::string("must be an https URL with a host"));
  // A password is refused for every kind, but a user name is left to the caller, since a Dsn
  // carries its key there.
  if (!curl_part(url.get(), CURLUPART_PASSWORD).empty())
    return std::unexpected(std::string("must not carry a password"));
  return parts;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // Four base64 characters give at most three bytes, so a buffer as long as the text is large
  // enough; it is cut to the real length afterwards.
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium stops at the first character it cannot use and still reports
  // success. Comparing that pointer with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// "Ed" + 8-byte key id + 32-byte Ed25519 public key, base64 (56 characters).
bool valid_key_line(std::string_view line) {
  // 2 + 8 + 32 = 42 bytes, which base64 writes as 42 / 3 * 4 = 56 characters without padding.
  if (line.size() != 56) return false;
  const auto bytes = base64_decode(line);
  return bytes && bytes->size() == 42 && (*bytes)[0] == 'E' && (*bytes)[1] == 'd';
}

// Base64 of "untrusted comment: ...\n" + key line + "\n".
bool valid_key_file(std::string_view text) {
  const auto bytes = base64_decode(text);
  if (!bytes) return false;
  // A view into `bytes`, which must outlive it and the views cut from it.
  std::string_view file(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!file.starts_with("untrusted comment: ")) return false;
  const auto first_end = file.find('\n');
  if (first_end == std::string_view::npos) return false;
  std::string_view rest = file.substr(first_end + 1);
  // One final newline may be present or absent. A second one, or a carriage return, makes the rest
  // 57 characters long and valid_key_line refuses it.
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  return valid_key_line(rest);
}

// The errors are sentence endings such as "must be ..."; the callers put the source and the key or
// setting name in front. No message repeats the refused value.
std::expected<void, std::string> check_text(Kind kind, const std::string& value) {
  switch (kind) {
    case Kind::HttpsUrl: {
      auto url = parse_https(value);
      if (!url) return std::unexpected(url.error());
      if (!url->user.empty()) return std::unexpected(std::string("must not carry a user name"));
      return {};
    }
    case Kind::EndpointTemplate: {
      auto url = parse_https(value);
      if (!url) return std::unexpected(url.error());
      if (!url->user.empty()) return std::unexpected(std::string("must not carry a user name"));
      if (value.find("{{current_sequence}}") == std::string::npos)
        return std::unexpected(std::string("must contain {{current_sequence}}"));
      return {};
    }
    case Kind::Dsn: {
      auto url = parse_https(value);
      if (!url) return std::unexpected(url.error());
      const bool hex_key =
          url->user.size() == 32 && url->user.find_first_not_of("0123456789abcdef") == std::string::npos;
      if (!hex_key) return std::unexpected(std::string("must carry a key of 32 lower-case hex digits as its user"));
      return {};
    }
    case Kind::SiteDomain: {
      // The scheme is added so that parse_https can check host and port. It would also accept a
      // path, query, fragment or user, so those characters are ruled out separately:
      // "a.example:8443" passes, "a.example/x" does not.
      auto url = parse_https("https://" + value);
      if (!url || value.find_first_of("/?#@") != std::string::npos)
        return std::unexpected(std::string("must be a host name, with an optional port"));
      return {};
    }
    case Kind::Text6:
    case Kind::Text8: {
      const std::size_t want = kind == Kind::Text6 ? 6 : 8;
      bool printable = true;
      // Accepts 0x21 to 0x7e, so a space fails too.
      for (unsigned char c : value) printable = printable && c > 0x20 && c < 0x7f;
      if (value.size() != want || !printable)
        return std::unexpected(fmt::format("must be {} printable ASCII characters", want));
      return {};
    }
    case Kind::HotswapKey:
      if (!valid_key_line(value))
        return std::unexpected(std::string("must be a minisign public key in its one-line form"));
      return {};
    case Kind::UpdaterKey:
      if (!valid_key_file(value))
        return std::unexpected(std::string("must be the base64 text of a minisign public-key file"));
      return {};
    case Kind::OptionalHost: {
      // Letters, digits and inner hyphens per label; no wildcard, port, scheme or path.
      static const std::regex kHost(
          R"(^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$)");
      // The length is tested first, which bounds the work of the regular expression. 253 is the
      // usual limit for a DNS name.
      if (!value.empty() && (value.size() > 253 || !std::regex_match(value, kHost)))
        return std::unexpected(std::string("must be empty or a host name"));
      return {};
    }
    case Kind::OptionalHttpsUrl:
      if (value.empty()) return {};
      return check_text(Kind::HttpsUrl, value);
    case Kind::HttpsOrigin: {
      auto url = parse_https(value);
      const std::string origin = url ? "https://" + url->host + (url->port.empty() ? "" : ":" + url->port) : "";
      if (!url || !url->user.empty() || origin != value)
        return std::unexpected(std::string("must be an https origin (https://host[:port], nothing else)"));
      return {};
    }
    case Kind::SandboxMode: {
      static const std::regex kMode(R"(^[a-z]+(-[a-z]+)*$)");
      // "read-only" matches; "read--only", "-read" and the empty text do not.
      if (value.size() > 64 || !std::regex_match(value, kMode))
        return std::unexpected(std::string("must be a sandbox mode name such as read-only"));
      return {};
    }
    case Kind::OptionalPath:
      // Leads to the error below, as a path is never checked as text.
      break;
  }
  return std::unexpected(std::string("has an unknown kind"));
}

// Sets one member from a JSON value, after checking it.
std::expected<void, std::string> assign(Deployment& target, const Field& field, const json& value) {
  if (field.kind == Kind::OptionalPath) {
    if (value.is_null()) {
      // Null clears the member, so an override file can remove a path that the base sets.
      target.*field.path = std::nullopt;
      return {};
    }
    if (!value.is_string()) return std::unexpected(std::string("must be a path or null"));
    const fs::path p(value.get<std::string>());
    // A relative path would change its meaning with the working directory. Whether the file exists
    // is not tested here.
    if (!p.is_absolute()) return std::unexpected(std::string("must be an absolute path"));
    target.*field.path = p;
    return {};
  }
  if (!value.is_string()) return std::unexpected(std::string("must be a string"));
  const auto text = value.get<std::string>();
  if (auto ok = check_text(field.kind, text); !ok) return ok;
  // Stored only after the check, so a refused value leaves the member as it was.
  target.*field.text = text;
  return {};
}

std::string https_origin_of(const std::string& url) {
  const auto parts = parse_https(url);
  if (!parts) return {};
  return "https://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port);
}

// Parses a JSON object, refusing repeated keys (the usual parser keeps the last silently).
std::expected<json, std::string> parse_object(std::string_view text) {
  // One set of seen keys per object still open, innermost last. In {"a":{"b":1},"b":2} the inner
  // "b" goes into its own set, which is dropped when that object ends, so the outer "b" is no
  // repeat.
  std::vector<std::set<std::string>> open_objects;
  std::string repeated;
  auto callback = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      open_objects.pop_back();
    } else if (event == json::parse_event_t::key && !open_objects.empty()) {
      // Just the first repeated key is remembered for the message; parsing goes on so that a
      // syntax error later in the text is still found and takes precedence.
      if (!open_objects.back().insert(parsed.get<std::string>()).second && repeated.empty())
        repeated = parsed.get<std::string>();
    }
    // Returning false would make the parser drop the value.
    return true;
  };
  // Without exceptions, a syntax error shows up as a discarded value.
  json doc = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::unexpected(std::string("is not valid JSON"));
  if (!repeated.empty()) return std::unexpected(fmt::format("repeats the key `{}`", repeated));
  if (!doc.is_object()) return std::unexpected(std::string("must hold a JSON object"));
  return doc;
}

std::expected<void, std::string> apply_members(Deployment& target, const json& object, std::string_view source) {
  // nlohmann keeps members sorted by name, so with several bad keys the first by name is reported,
  // not the first in the file.
  for (const auto& [key, value] : object.items()) {
    // Tested before the table lookup, which would otherwise report these names as merely unknown.
    for (const BuildTimeKey& k : kBuildTimeKeys)
      if (k.name == key)
        return std::unexpected(fmt::format("{}: `{}` is set when the program is built ({})", source, key, k.setting));
    const Field* field = find_field(key);
    if (!field) return std::unexpected(fmt::format("{}: unknown key `{}`", source, key));
    // Stops at the first error with earlier members already replaced. Both callers pass a local
    // object and discard it on failure.
    if (auto ok = assign(target, *field, value); !ok)
      return std::unexpected(fmt::format("{}: `{}` {}", source, key, ok.error()));
  }
  // Computed after the loop, once captcha_frame_url has its final value, whether it came from this
  // object or was already in the target.
  target.captcha_frame_origin = https_origin_of(target.captcha_frame_url);
  return {};
}

std::expected<std::string, std::string> read_small_file(const fs::path& file, std::string_view source) {
  // The error-code overload reports a missing file as a result instead of throwing.
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::unexpected(fmt::format("{}: cannot read: {}", source, ec.message()));
  if (size > kMaxFileBytes) return std::unexpected(fmt::format("{}: larger than {} bytes", source, kMaxFileBytes));
  std::ifstream in(file, std::ios::binary);
  std::string text(size, '\0');
  // Also fails when the file has shrunk since its size was taken. An empty file passes here and is
  // refused later as invalid JSON.
  if (!in.read(text.data(), static_cast<std::streamsize>(size)))
    return std::unexpected(fmt::format("{}: cannot read", source));
  return text;
}

}  // namespace

std::expected<Deployment, std::string> parse_deployment(std::string_view json_text, std::string_view source) {
  auto object = parse_object(json_text);
  if (!object) return std::unexpected(fmt::format("{} {}", source, object.error()));
  // Every key must be present, even the optional ones, which are written as "" or null. This runs
  // before the values are checked, so a missing key is reported ahead of a bad one.
  for (const Field& f : fields())
    if (!object->contains(f.name)) return std::unexpected(fmt::format("{}: missing key `{}`", source, f.name));
  Deployment d;
  if (auto ok = apply_members(d, *object, source); !ok) return std::unexpected(ok.error());
  for (const BuildTimeKey& k : kBuildTimeKeys) {
    const std::string value(k.value);
    // The build settings go through the same rules as file values, so a malformed signing key
    // makes the whole load fail.
    if (auto ok = check_text(k.kind, value); !ok)
      return std::unexpected(fmt::format("build setting {} {}", k.setting, ok.error()));
    d.*k.text = value;
  }
  return d;
}

std::expected<Deployment, std::string> apply_deployment_override(const Deployment& base, const fs::path& file) {
  const std::string source = fmt::format("deployment file {}", file.string());
  auto text = read_small_file(file, source);
  if (!text) return std::unexpected(text.error());
  auto object = parse_object(*text);
  if (!object) return std::unexpected(fmt::format("{} {}", source, object.error()));
  // The copy carries over whatever the file leaves out, including the signing keys, and leaves
  // `base` unchanged on failure.
  Deployment d = base;
  if (auto ok = apply_members(d, *object, source); !ok) return std::unexpected(ok.error());
  return d;
}

std::expected<Deployment, std::string> load_deployment_from_environment() {
  auto d = parse_deployment(builtin_deployment_text(), "built-in deployment");
  if (!d) return d;
  // A variable set to the empty text counts as unset.
  if (const char* file = std::getenv("VELQUOR_DEPLOYMENT"); file && *file) {
    d = apply_deployment_override(*d, file);
    if (!d) return d;
    log::info(kTarget, "[deployment] values from {}", file);
  }
  // Applied last, so it wins over a ca_bundle from the override file, null included.
  if (const char* ca = std::getenv("VELQUOR_CA_BUNDLE"); ca && *ca) {
    const fs::path p(ca);
    if (!p.is_absolute()) return std::unexpected(std::string("VELQUOR_CA_BUNDLE must be an absolute path"));
    d->ca_bundle = p;
  }
  return d;
}

const std::expected<Deployment, std::string>& deployment_status() {
  // The static local is initialised once, even with several threads calling at the same time. A
  // failure is kept too: it is logged once and not retried, and later changes to the environment
  // have no effect.
  static const std::expected<Deployment, std::string> loaded = [] {
    auto d = load_deployment_from_environment();
    if (!d) log::error(kTarget, "[deployment] {}", d.error());
    return d;
  }();
  return loaded;
}

const Deployment& deployment() {
  const auto& status = deployment_status();
  if (!status) {
    std::fprintf(stderr, "velquor: %s\n", status.error().c_str());
    std::abort();
  }
  // The reference points into the static result, so it stays valid until the program exits.
  return *status;
}

std::string page_deployment_json(const Deployment& d) {
  // Members are listed by hand, so a new Deployment field does not reach the page until it is
  // added here. The crash-report address and the signing keys are not among them.
  const json page = {
      {"service_api_base", d.service_api_base},
      {"analytics_endpoint", d.analytics_endpoint},
      {"analytics_site_domain", d.analytics_site_domain},
      {"captcha_script_url", d.captcha_script_url},
      {"captcha_frame_url", d.captcha_frame_url},
      {"captcha_tenant_prefix", d.captcha_tenant_prefix},
      {"captcha_scene_id", d.captcha_scene_id},
      {"product_site", d.product_site},
      {"documentation_site", d.documentation_site},
      {"static_files_base", d.static_files_base},
      {"payment_checkout_origin", d.payment_checkout_origin},
  };
  return page.dump();
}

// Goes through deployment(), so it ends the program if loading failed.
std::string page_deployment_json() { return page_deployment_json(deployment()); }

}  // namespace velquor::context
