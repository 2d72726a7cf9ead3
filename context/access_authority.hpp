#pragma once
// The page permission table: which plugin commands ("plugin:<plugin>|<command>") the page
// may call, from which windows, and the scopes that limit commands touching files, paths
// or the network. Built once from the permission sets (permission_sets_data.cpp) and the
// deployment, then only read. The program's own commands are not checked here.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/deployment.hpp"
#include "context/scope_match.hpp"

namespace velquor::context {

// One way in which a command may be called.
struct CommandGrant {
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels (none here)
  std::optional<std::uint64_t> scope_id;
  bool local_content_only = true;  // no grant applies to a page of another origin
  bool operator==(const CommandGrant&) const = default;
};

// Allow and deny entries: {"path": <glob>} or {"url": <pattern>}.
struct GrantScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// A plugin's published catalog, as far as the program keeps it.
struct PermissionManifest {
  std::size_t command_count = 0;
  std::vector<std::string> default_set;
};

// The scopes an allowed call receives: its grant's command scope (if any) and its plugin's
// global scope (if any). Plugins enforce them on their inputs before acting.
struct CallScope {
  const GrantScope* command = nullptr;
  const GrantScope* global = nullptr;
  PathVariables variables;

  // The path (absolute, no ".." component) matches an allow entry of either scope and no
  // deny entry. With `resolve_links`, the path's real location must pass too (so a link
  // cannot lead out of the scope); the path must then exist. The error says why not.
  std::expected<std::string, std::string> check_path(std::string_view path, bool resolve_links = false) const;
  // The URL matches an allow entry and no deny entry.
  bool allows_url(std::string_view url) const;
};

struct CallOrigin {
  std::string_view window_label;
  bool local_content = true;  // the page served by the program's own asset provider
};

class AccessAuthority {
 public:
  AccessAuthority() = default;

  // Checks a plugin command call. Refused: "Command <name> not allowed by ACL" with the
  // full name as called. Allowed: the scopes for the plugin.
  std::expected<CallScope, std::string> check(std::string_view command, const CallOrigin& origin) const;

  const std::map<std::string, std::vector<CommandGrant>, std::less<>>& granted() const { return granted_; }
  const std::map<std::string, std::vector<CommandGrant>, std::less<>>& denied() const { return denied_; }
  const std::map<std::uint64_t, GrantScope>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, GrantScope, std::less<>>& global_scopes() const { return global_scopes_; }
  const std::map<std::string, PermissionManifest, std::less<>>& catalogs() const { return catalogs_; }
  // The program's own commands carry no manifest: they are not checked.
  bool has_own_command_manifest() const { return false; }

 private:
  friend AccessAuthority build_access_authority(const Deployment&, bool, PathVariables);
  std::map<std::string, std::vector<CommandGrant>, std::less<>> granted_;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_;
  std::map<std::uint64_t, GrantScope> command_scopes_;
  std::map<std::string, GrantScope, std::less<>> global_scopes_;
  std::map<std::string, PermissionManifest, std::less<>> catalogs_;
  PathVariables variables_;
};

// The folders of the path variables: $APPDATA (the web view's data folder), $APPCACHE (the
// application cache folder) and $HOME, read at each use.
PathVariables folder_variables();

// Builds the table. The HTTP scope's patterns follow the deployment's hosts; grants and
// patterns marked for development builds are left out unless `development` is set (a
// release build never grants the developer tools or the development servers).
AccessAuthority build_access_authority(const Deployment& deployment, bool development, PathVariables variables);
// The same for this build, with folder_variables().
AccessAuthority build_access_authority(const Deployment& deployment);

// Whether this build is a development build.
bool is_development_build();

}  // namespace velquor::context
