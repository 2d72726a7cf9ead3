// The page permission sets: which plugin commands the page may call from which window, and
// the path and URL scopes that limit them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "context/access_authority.hpp"
#include "support/temp_dir.hpp"

namespace velquor::context {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

Deployment deployment_with_service(const std::string& api_base) {
  auto d = *parse_deployment(builtin_deployment_text(), "built-in deployment");
  d.service_api_base = api_base;
  return d;
}

PathVariables fixed_variables(std::string home, std::string appdata) {
  return [home, appdata](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home;
    if (name == "APPDATA") return appdata;
    return std::nullopt;
  };
}

std::string outcome(const AccessAuthority& table, const std::string& command, std::string_view window = "main",
                    bool local = true) {
  auto scope = table.check(command, {.window_label = window, .local_content = local});
  return scope ? "allowed" : scope.error();
}

class PermissionSets : public ::testing::Test {
 protected:
  Deployment deployment = *parse_deployment(builtin_deployment_text(), "built-in deployment");
  AccessAuthority release =
      build_access_authority(deployment, false, fixed_variables("/home/u", "/home/u/.local/share/cn.velquor"));
  AccessAuthority development = build_access_authority(deployment, true, fixed_variables("/home/u", "/x"));
};

TEST_F(PermissionSets, GrantsAndRefusals) {
  struct Case {
    std::string command;
    std::string window;
    bool local;
    std::string release;  // "allowed" or the exact refusal
  };
  const auto refused = [](const std::string& c) { return "Command " + c + " not allowed by ACL"; };
  const std::vector<Case> cases = {
      {"plugin:window|minimize", "main", true, refused("plugin:window|minimize")},
      {"plugin:window|close", "main", true, refused("plugin:window|close")},
      {"plugin:window|maximize", "main", true, refused("plugin:window|maximize")},
      {"plugin:window|set_title", "main", true, refused("plugin:window|set_title")},
      {"plugin:dialog|message", "main", true, refused("plugin:dialog|message")},
      {"plugin:dialog|save", "main", true, refused("plugin:dialog|save")},
      {"plugin:window|start_dragging", "main", true, "allowed"},
      {"plugin:window|set_size", "settings", true, "allowed"},
      {"plugin:dialog|open", "other", true, "allowed"},
      {"plugin:autostart|enable", "main", true, "allowed"},
      {"plugin:autostart|enable", "settings", true, refused("plugin:autostart|enable")},
      {"plugin:global-shortcut|register", "main", true, "allowed"},
      {"plugin:global-shortcut|register", "mainx", true, refused("plugin:global-shortcut|register")},
      {"plugin:global-shortcut|register_all", "main", true, refused("plugin:global-shortcut|register_all")},
      {"plugin:fs|read_file", "any-window", true, "allowed"},
      {"plugin:fs|read_dir", "main", true, refused("plugin:fs|read_dir")},
      {"plugin:fs|write_file", "main", true, refused("plugin:fs|write_file")},
      {"plugin:deep-link|get_current", "main", true, refused("plugin:deep-link|get_current")},
      {"plugin:crash-report|event", "main", true, refused("plugin:crash-report|event")},
      {"plugin:nope|x", "main", true, refused("plugin:nope|x")},
      {"plugin:log|log", "main", false, refused("plugin:log|log")},  // a page of another origin
      {"plugin:log", "main", true, refused("plugin:log")},
      {"session_title_list", "main", true, refused("session_title_list")},  // own commands never come here
      {"plugin:webview|internal_toggle_devtools", "main", true, refused("plugin:webview|internal_toggle_devtools")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(release, c.command, c.window, c.local), c.release) << c.command << " from " << c.window;

  // Development builds add the developer tools, nothing else.
  EXPECT_EQ(outcome(development, "plugin:webview|internal_toggle_devtools"), "allowed");
  EXPECT_EQ(development.granted().size(), 136u);
  EXPECT_EQ(release.granted().size(), 135u);
  for (const auto& [name, grants] : release.granted()) EXPECT_TRUE(development.granted().contains(name)) << name;
}

TEST_F(PermissionSets, TableShape) {
  EXPECT_EQ(release.catalogs().size(), 22u);
  EXPECT_EQ(release.catalogs().at("core:window").command_count, 76u);
  EXPECT_EQ(release.catalogs().at("core:window").default_set.size(), 26u);
  EXPECT_TRUE(release.denied().empty());
  EXPECT_FALSE(release.has_own_command_manifest());
  // Duplicate grants act as one.
  EXPECT_EQ(release.granted().at("plugin:window|is_fullscreen").size(), 1u);
  EXPECT_EQ(release.granted().at("plugin:window|is_maximized").size(), 1u);
  std::map<std::string, std::size_t> per_plugin;
  for (const auto& [name, grants] : development.granted()) ++per_plugin[name.substr(7, name.find('|') - 7)];
  const std::map<std::string, std::size_t> expected = {
      {"app", 7},     {"autostart", 3}, {"dialog", 1},    {"event", 4},        {"fs", 5},    {"global-shortcut", 3},
      {"hotswap", 9}, {"http", 5},      {"image", 5},     {"log", 1},          {"menu", 22}, {"opener", 3},
      {"path", 8},    {"process", 2},   {"resources", 1}, {"crash-report", 2}, {"tray", 11}, {"updater", 4},
      {"webview", 4}, {"window", 36}};
  EXPECT_EQ(per_plugin, expected);
  // Scoped commands carry their scope; opener's URL commands only the global scope.
  const auto read = release.check("plugin:fs|read_file", {"main"});
  ASSERT_TRUE(read);
  EXPECT_NE(read->command, nullptr);
  EXPECT_EQ(read->global, nullptr);
  const auto url = release.check("plugin:opener|open_url", {"main"});
  ASSERT_TRUE(url);
  EXPECT_EQ(url->command, nullptr);
  EXPECT_NE(url->global, nullptr);
}

TEST_F(PermissionSets, PathScopes) {
  TempDir dir("velquor-scopes");
  const fs::path home = dir / "home";
  const fs::path appdata = dir / "data" / "cn.velquor";
  fs::create_directories(home / "docs");
  fs::create_directories(appdata);
  fs::create_directories(dir / "outside");
  std::ofstream(home / "docs" / "a.txt") << "a";
  std::ofstream(appdata / "b.txt") << "b";
  std::ofstream(dir / "outside" / "secret.txt") << "s";
  fs::create_symlink(dir / "outside", home / "link-out");
  fs::create_symlink(home / "docs", home / "link-in");

  const auto table = build_access_authority(deployment, false, fixed_variables(home.string(), appdata.string()));
  const auto open = *table.check("plugin:opener|open_path", {"main"});
  const auto read = *table.check("plugin:fs|read_file", {"main"});
  struct Case {
    std::string path;
    bool resolve_links;
    const CallScope* scope;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {(home / "docs" / "a.txt").string(), true, &open, true},
      {(appdata / "b.txt").string(), true, &open, true},
      {(home / "docs" / "." / "a.txt").string(), true, &open, true},
      {home.string() + "//docs/a.txt", true, &open, true},
      {(dir / "outside" / "secret.txt").string(), true, &open, false},
      {"/etc/passwd", true, &open, false},
      {home.string() + "/../outside/secret.txt", true, &open, false},
      {home.string() + "/docs/../docs/a.txt", true, &open, false},        // ".." is refused, never resolved
      {(home / "link-out" / "secret.txt").string(), false, &open, true},  // as written it is inside...
      {(home / "link-out" / "secret.txt").string(), true, &open, false},  // ...but it leads out
      {(home / "link-in" / "a.txt").string(), true, &open, true},
      {"docs/a.txt", true, &open, false},
      {"", true, &open, false},
      {"/etc/passwd", false, &read, true},  // the file plugin may read any absolute path
      {"/etc/../etc/passwd", false, &read, false},
      {"relative/file", false, &read, false},
  };
  for (const auto& c : cases) {
    const auto result = c.scope->check_path(c.path, c.resolve_links);
    EXPECT_EQ(result.has_value(), c.allowed) << c.path << (result ? "" : ": " + result.error());
  }
}

TEST(PathGlobs, VariablesAreLiteralAndWildcardsMatchDotNames) {
  const auto vars = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/[x]*";
    return std::nullopt;
  };
  struct Case {
    std::string pattern, path;
    bool match;
  };
  const std::vector<Case> cases = {
      {"$HOME/**", "/home/[x]*/a", true},
      {"$HOME/**", "/home/x/a", false},  // the folder's name is not a pattern
      {"$HOME/**", "/home/[x]*", true},
      {"$NOPE/**", "/anything", false},  // an unknown folder allows nothing
      {"**/.velquor/attachments/**", "/w/p/.velquor/attachments/.hidden", true},
      {"**/.velquor/attachments/**", "/w/p/.velquor/other/x", false},
      {"/a/*.txt", "/a/.env.txt", true},
      {"/a/*.txt", "/a/b/c.txt", false},
      {"/a/?", "/a/b", true},
      {"**", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_matches(c.pattern, c.path, vars), c.match) << c.pattern << " " << c.path;
}

TEST(UrlScopes, HttpPatternsFollowTheDeploymentsHosts) {
  struct Case {
    std::string url;
    bool release, development;
  };
  const auto check = [](const AccessAuthority& t, const std::string& url) {
    return t.check("plugin:http|fetch", {"main"})->allows_url(url);
  };
  {
    const auto d = deployment_with_service("https://127.0.0.1:3000/api");
    const auto release = build_access_authority(d, false, {});
    const auto development = build_access_authority(d, true, {});
    const std::vector<Case> cases = {
        {"https://127.0.0.1:3000/api/users", true, true},
        {"https://127.0.0.1:3000", true, true},
        {"http://127.0.0.1:3000/api/users", false, false},          // plain HTTP
        {"https://127.0.0.1:3001/api/users", false, false},         // wrong port
        {"https://127.0.0.1/api/users", false, false},              // default port is not 3000
        {"https://127.0.0.1:3000@evil.example/api", false, false},  // user information is not the host
        {"https://127.0.0.1.evil.example:3000/api", false, false},  // lookalike host
        {"https://evil.example/?https://127.0.0.1:3000/", false, false},
        {"https://127.0.0.1:8083/x", false, true},  // a development server
        {"ftp://127.0.0.1:3000/x", false, false},
        {"not a url", false, false},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(check(release, c.url), c.release) << "release " << c.url;
      EXPECT_EQ(check(development, c.url), c.development) << "development " << c.url;
    }
  }
  {
    const auto table = build_access_authority(deployment_with_service("https://api.velquor.example/api"), false, {});
    EXPECT_TRUE(check(table, "https://api.velquor.example/v1/x"));
    EXPECT_TRUE(check(table, "https://API.Velquor.Example:443/v1/x"));
    EXPECT_FALSE(check(table, "https://api.velquor.example.evil.com/v1"));
    EXPECT_FALSE(check(table, "https://xapi.velquor.example/v1"));
    EXPECT_FALSE(check(table, "https://api.velquor.example:8443/v1"));
    EXPECT_FALSE(check(table, "https://127.0.0.1:3000/api"));  // the stand-in is not this deployment
  }
}

TEST(UrlScopes, BrandCompanyAndDevelopmentHostsGrantOnlyOnceDeployed) {
  const auto check = [](const AccessAuthority& t, const std::string& url) {
    return t.check("plugin:http|fetch", {"main"})->allows_url(url);
  };
  auto d = deployment_with_service("https://api.velquor.example/api");
  const std::vector<std::string> urls = {"https://ops.brand.test/v1", "https://a.brand.test/x",
                                         "https://a.company.test/x", "https://dev.velquor.example/api/x"};
  // The built-in deployment leaves them empty: nothing of them is in scope, in any build.
  for (bool development : {false, true}) {
    const auto table = build_access_authority(d, development, {});
    for (const auto& url : urls) EXPECT_FALSE(check(table, url)) << url;
  }

  d.brand_ops_api_host = "ops.brand.test";
  d.brand_domain = "brand.test";
  d.company_domain = "company.test";
  d.development_api_base = "https://dev.velquor.example/api";
  const auto release = build_access_authority(d, false, {});
  const auto development = build_access_authority(d, true, {});
  struct Case {
    std::string url;
    bool release, development;
  };
  const std::vector<Case> cases = {
      {"https://ops.brand.test/v1", true, true},
      {"https://a.brand.test/x", true, true},
      {"https://a.b.company.test/x", true, true},
      {"https://brand.test/x", false, false},  // the domain itself is not a subdomain
      {"https://company.test/x", false, false},
      {"http://a.brand.test/x", false, false},
      {"https://a.brand.test.evil.example/x", false, false},
      {"https://x.ops.brand.test.evil/x", false, false},
      {"https://dev.velquor.example/api/x", false, true},
      {"https://api.velquor.example/api/x", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(release, c.url), c.release) << "release " << c.url;
    EXPECT_EQ(check(development, c.url), c.development) << "development " << c.url;
  }
}

TEST(UrlScopes, OpenerOpensMailTelephoneAndWebAddressesOnly) {
  const auto table = build_access_authority(*parse_deployment(builtin_deployment_text(), "built-in"), false, {});
  const auto scope = *table.check("plugin:opener|open_url", {"main"});
  for (const char* url : {"https://example.com/help/contact", "http://example.com", "mailto:help@example.com",
                          "tel:+86-10-1234", "HTTPS://EXAMPLE.COM/"})
    EXPECT_TRUE(scope.allows_url(url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "velquor://session/x",
                          "smb://host/share", "mailto", "", " https://example.com"})
    EXPECT_FALSE(scope.allows_url(url)) << url;
}

TEST(UrlScopes, SubdomainPatterns) {
  EXPECT_TRUE(url_matches("https://*.example.com/**", "https://a.example.com/x"));
  EXPECT_TRUE(url_matches("https://*.example.com/**", "https://a.b.example.com/"));
  EXPECT_FALSE(url_matches("https://*.example.com/**", "https://example.com/"));
  EXPECT_FALSE(url_matches("https://*.example.com/**", "https://aexample.com/"));
  EXPECT_FALSE(url_matches("https://*.example.com/**", "https://a.example.com.evil.net/"));
  EXPECT_TRUE(url_matches("https://h.example/api/*", "https://h.example/api/x"));
  EXPECT_FALSE(url_matches("https://h.example/api/*", "https://h.example/other/x"));
}

}  // namespace
}  // namespace velquor::context
