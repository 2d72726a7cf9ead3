/*
 * Decides whether a window may call a plugin command, and which paths and URLs that call may then
 * touch. The tables behind the decision are built once from the JSON permission sets, with entries
 * for other builds dropped and URL patterns filled in from the deployment. A call is first checked
 * by command name and origin; success yields a scope that pairs the matching grant's own limits
 * with the plugin's global ones. The caller then asks that scope about each path or URL. Anything
 * not expressly allowed is refused, and a matching deny entry beats every allow entry.
 */
#include "context/access_authority.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "command_name.hpp"
#include "platform/folders.hpp"
#include "platform/simple_pattern.hpp"

namespace velquor::context {

extern const std::string_view kPermissionSetsJson;

namespace {

using nlohmann::json;

bool glob_label(const std::string& pattern, std::string_view label) {
  return platform::simple_pattern_matches(pattern, std::string(label));
}

// One matching window pattern is enough, so a grant with an empty window list matches no caller. A
// grant limited to local content fails for other content whatever the window is.
bool grant_matches(const CommandGrant& grant, const CallOrigin& origin) {
  if (grant.local_content_only && !origin.local_content) return false;
  for (const auto& pattern : grant.windows)
    if (glob_label(pattern, origin.window_label)) return true;
  return false;
}

// An entry without "build" applies everywhere. One marked "development" applies only when the flag
// is set, and any other value drops the entry from every build.
bool for_this_build(const json& entry, bool development) {
  const auto build = entry.find("build");
  if (build == entry.end()) return true;
  return development && *build == "development";
}

// "scheme://host[:port]" of a service address; empty when it has none.
std::string origin_of(const std::string& address) {
  const auto url = parse_url(address);
  if (!url || !url->has_authority) return {};
  const bool default_port = (url->scheme == "https" && url->port == 443) || (url->scheme == "http" && url->port == 80);
  return default_port ? fmt::format("{}://{}", url->scheme, url->host)
                      : fmt::format("{}://{}:{}", url->scheme, url->host, url->port);
}

// The deployment values the HTTP patterns may name. Names the deployment has no value for
// are absent.
std::map<std::string, std::string, std::less<>> deployment_variables(const Deployment& deployment) {
  std::map<std::string, std::string, std::less<>> values;
  if (auto origin = origin_of(deployment.service_api_base); !origin.empty()) values["service_origin"] = origin;
  if (auto origin = origin_of(deployment.development_api_base); !origin.empty())
    values["development_api_origin"] = origin;
  for (const auto& [name, host] :
       {std::pair{"brand_ops_api_host", &deployment.brand_ops_api_host},
        std::pair{"brand_domain", &deployment.brand_domain}, std::pair{"company_domain", &deployment.company_domain}}) {
    // An empty host is left out rather than stored, so that a pattern naming it is dropped by
    // fill() instead of being completed with an empty host.
    if (!host->empty()) values[name] = *host;
  }
  return values;
}

// The pattern with its {name} placeholders filled in; none when a value is missing.
std::optional<std::string> fill(std::string_view pattern,
                                const std::map<std::string, std::string, std::less<>>& values) {
  std::string out;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t open = pattern.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(pattern.substr(pos));
      break;
    }
    // An opening brace that is never closed voids the whole pattern, just as an unknown name does.
    const std::size_t close = pattern.find('}', open);
    if (close == std::string_view::npos) return std::nullopt;
    out.append(pattern.substr(pos, open - pos));
    auto it = values.find(pattern.substr(open + 1, close - open - 1));
    if (it == values.end()) return std::nullopt;
    out.append(it->second);
    pos = close + 1;
  }
  return out;
}

[[noreturn]] void broken(const std::string& what) {
  // The permission sets are built into the program; a fault here is a build fault.
  std::fprintf(stderr, "velquor: the built-in permission sets are invalid: %s\n", what.c_str());
  std::abort();
}

// Serves both deny and allow lists; the caller gives the match its meaning. An entry with no
// "path", or one that isn't a string, matches nothing, so a URL entry has no effect on paths.
bool entry_denies_or_allows_path(const json& entry, std::string_view path, const PathVariables& variables) {
  const auto p = entry.find("path");
  return p != entry.end() && p->is_string() && path_matches(p->get<std::string>(), path, variables);
}

bool entry_matches_url(const json& entry, std::string_view url) {
  const auto u = entry.find("url");
  return u != entry.end() && u->is_string() && url_matches(u->get<std::string>(), url);
}

}  // namespace

// Returns the normalised path, or an error text. With resolve_links the path must pass twice, as
// written and as resolved, so a link inside an allowed folder can't lead to a place outside it.
// The result is still the path as written, not the link's target.
std::expected<std::string, std::string> CallScope::check_path(std::string_view path, bool resolve_links) const {
  auto normalised = normalise_absolute_path(path);
  if (!normalised) return std::unexpected(normalised.error());
  auto allowed = [&](const std::string& p) {
    bool allow = false;
    for (const GrantScope* scope : {command, global}) {
      if (!scope) continue;
      for (const auto& entry : scope->deny)
        if (entry_denies_or_allows_path(entry, p, variables)) return false;
      // An allow match is only noted, not returned at once, because the global scope is read after
      // the command's and may still deny the same path.
      for (const auto& entry : scope->allow)
        if (entry_denies_or_allows_path(entry, p, variables)) allow = true;
    }
    return allow;
  };
  if (!allowed(*normalised)) return std::unexpected(fmt::format("forbidden path: {}", *normalised));
  if (resolve_links) {
    auto real = real_path(*normalised);
    if (!real) return std::unexpected(real.error());
    if (!allowed(*real)) return std::unexpected(fmt::format("forbidden path: {} (it leads to {})", *normalised, *real));
  }
  return *normalised;
}

// Follows the same rule as paths: a deny in either scope settles it, and with no scope at all the
// answer is no.
bool CallScope::allows_url(std::string_view url) const {
  bool allow = false;
  for (const GrantScope* scope : {command, global}) {
    if (!scope) continue;
    for (const auto& entry : scope->deny)
      if (entry_matches_url(entry, url)) return false;
    for (const auto& entry : scope->allow)
      if (entry_matches_url(entry, url)) allow = true;
  }
  return allow;
}

std::expected<CallScope, std::string> AccessAuthority::check(std::string_view command, const CallOrigin& origin) const {
  auto refuse = [&] { return std::unexpected(fmt::format("Command {} not allowed by ACL", command)); };
  const auto name = parse_plugin_command(command);
  if (!name) return refuse();
  const auto denied = denied_.find(command);
  // Denials are read before grants, so one that matches the origin refuses the call however many
  // grants would admit it.
  if (denied != denied_.end()) {
    for (const auto& grant : denied->second)
      if (grant_matches(grant, origin)) return refuse();
  }
  const auto granted = granted_.find(command);
  if (granted == granted_.end()) return refuse();
  // The first grant that matches the origin decides the scope; the scopes of later matching grants
  // are not merged in. The order of grants in the permission sets therefore matters.
  for (const auto& grant : granted->second) {
    if (!grant_matches(grant, origin)) continue;
    CallScope scope;
    scope.variables = variables_;
    if (grant.scope_id) {
      auto it = command_scopes_.find(*grant.scope_id);
      // The scope points into this object's maps instead of copying them, so it must not be used
      // after the authority is gone.
      if (it != command_scopes_.end()) scope.command = &it->second;
    }
    if (auto it = global_scopes_.find(name->plugin); it != global_scopes_.end()) scope.global = &it->second;
    return scope;
  }
  return refuse();
}

// Folders are looked up each time a variable is asked for, not when the authority is built. An
// unknown name, or a folder that can't be found, gives no value.
PathVariables folder_variables() {
  return [](std::string_view name) -> std::optional<std::string> {
    namespace folders = platform::folders;
    if (name == "APPDATA") {
      if (auto d = folders::app_config_dir()) return d->string();
    } else if (name == "APPCACHE") {
      return folders::app_cache_dir().string();
    } else if (name == "HOME") {
      if (auto d = folders::profile_dir()) return d->string();
    }
    return std::nullopt;
  };
}

AccessAuthority build_access_authority(const Deployment& deployment, bool development, PathVariables variables) {
  // Parsing is told not to throw, so malformed text comes back as a discarded value and is caught
  // by the next check.
  const json sets = json::parse(kPermissionSetsJson, nullptr, false);
  if (sets.is_discarded() || !sets.is_object()) broken("not a JSON object");
  AccessAuthority out;
  out.variables_ = std::move(variables);
  try {
    for (const auto& [key, catalog] : sets.at("catalogs").items()) {
      out.catalogs_[key] = PermissionManifest{catalog.at("commands").get<std::size_t>(),
                                              catalog.at("default").get<std::vector<std::string>>()};
    }
    std::vector<json> http_allow;
    const auto values = deployment_variables(deployment);
    for (const auto& entry : sets.at("http_patterns")) {
      if (!for_this_build(entry, development)) continue;
      // A pattern whose deployment value is absent is skipped, which narrows what is allowed and
      // is not an error.
      if (auto url = fill(entry.at("url").get<std::string>(), values)) http_allow.push_back(json{{"url", *url}});
    }
    for (const auto& [id, scope] : sets.at("command_scopes").items()) {
      GrantScope s;
      const auto& allow = scope.at("allow");
      if (allow.is_string()) {
        // A string in place of a list refers to the shared URL patterns, which is why these are
        // filled in before the scopes are read.
        if (allow != "http_patterns") broken(fmt::format("scope {} names an unknown list", id));
        s.allow = http_allow;
      } else {
        s.allow = allow.get<std::vector<json>>();
      }
      s.deny = scope.at("deny").get<std::vector<json>>();
      out.command_scopes_[std::stoull(id)] = std::move(s);
    }
    for (const auto& [plugin, scope] : sets.at("global_scopes").items()) {
      out.global_scopes_[plugin] =
          GrantScope{scope.at("allow").get<std::vector<json>>(), scope.at("deny").get<std::vector<json>>()};
    }
    for (const auto& entry : sets.at("grants")) {
      if (!for_this_build(entry, development)) continue;
      CommandGrant grant;
      grant.windows = entry.at("windows").get<std::vector<std::string>>();
      if (entry.contains("scope")) {
        grant.scope_id = entry.at("scope").get<std::uint64_t>();
        // Scopes must be loaded before grants for this check to work. Without it, a grant with a
        // mistyped scope number would pass here and later give calls no command scope.
        if (!out.command_scopes_.contains(*grant.scope_id)) broken(fmt::format("unknown scope {}", *grant.scope_id));
      }
      const auto plugin = entry.at("plugin").get<std::string>();
      for (const auto& command : entry.at("commands")) {
        // Several entries may grant the same command; their grants collect under its full name in
        // file order.
        auto& grants = out.granted_[plugin_command_name(plugin, command.get<std::string>())];
        // Identical grants for one command act as one.
        if (std::find(grants.begin(), grants.end(), grant) == grants.end()) grants.push_back(grant);
      }
    }
  } catch (const json::exception& e) {
    broken(e.what());
  }
  return out;
}

bool is_development_build() {
#ifdef VELQUOR_DEVELOPMENT
  return true;
#else
  return false;
#endif
}

AccessAuthority build_access_authority(const Deployment& deployment) {
  return build_access_authority(deployment, is_development_build(), folder_variables());
}

}  // namespace velquor::context
