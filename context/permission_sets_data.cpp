// The page permission sets, as data: which plugin commands the page may call, from which
// windows, with which scopes. Read once by build_access_authority().
//
//   catalogs        per plugin key, the size of its command catalog and its default set
//                   (kept for reference; the check uses only the tables below)
//   grants          plugin, window label patterns, commands and an optional command scope;
//                   "build": "development" marks a grant that only development builds have
//   command_scopes  id -> allow and deny lists; "http_patterns" stands for the list below
//   http_patterns   the URL patterns of the HTTP scope, in order; {name} is a deployment
//                   value (a pattern whose value the deployment does not name is left out);
//                   "build": "development" as above
//   global_scopes   per plugin key, a scope that applies to its commands without one
#include <string_view>

namespace velquor::context {

// A const object at namespace scope has internal linkage by default, so this extern declaration,
// placed ahead of the definition, is what lets another source file link to the text. Without it
// the name would stay private to this file and a declaration elsewhere would fail to link.
extern const std::string_view kPermissionSetsJson;
const std::string_view kPermissionSetsJson = R"json({
 "catalogs": {
  "autostart": {"commands": 3, "default": ["allow-disable", "allow-enable", "allow-is-enabled"]},
  "core": {"commands": 0, "default": ["core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default", "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"]},
  "core:app": {"commands": 14, "default": ["allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type", "allow-register-listener", "allow-remove-listener"]},
  "core:event": {"commands": 4, "default": ["allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten"]},
  "core:image": {"commands": 5, "default": ["allow-from-bytes", "allow-from-path", "allow-new", "allow-rgba", "allow-size"]},
  "core:menu": {"commands": 22, "default": ["allow-append", "allow-create-default", "allow-get", "allow-insert", "allow-is-checked", "allow-is-enabled", "allow-items", "allow-new", "allow-popup", "allow-prepend", "allow-remove", "allow-remove-at", "allow-set-accelerator", "allow-set-as-app-menu", "allow-set-as-help-menu-for-nsapp", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp", "allow-set-checked", "allow-set-enabled", "allow-set-icon", "allow-set-text", "allow-text"]},
  "core:path": {"commands": 8, "default": ["allow-basename", "allow-dirname", "allow-extname", "allow-is-absolute", "allow-join", "allow-normalize", "allow-resolve", "allow-resolve-directory"]},
  "core:resources": {"commands": 1, "default": ["allow-close"]},
  "core:tray": {"commands": 11, "default": ["allow-get-by-id", "allow-new", "allow-remove-by-id", "allow-set-icon", "allow-set-icon-as-template", "allow-set-menu", "allow-set-show-menu-on-left-click", "allow-set-temp-dir-path", "allow-set-title", "allow-set-tooltip", "allow-set-visible"]},
  "core:webview": {"commands": 18, "default": ["allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"]},
  "core:window": {"commands": 76, "default": ["allow-available-monitors", "allow-current-monitor", "allow-cursor-position", "allow-get-all-windows", "allow-inner-position", "allow-inner-size", "allow-internal-toggle-maximize", "allow-is-always-on-top", "allow-is-closable", "allow-is-decorated", "allow-is-enabled", "allow-is-focused", "allow-is-fullscreen", "allow-is-maximizable", "allow-is-maximized", "allow-is-minimizable", "allow-is-minimized", "allow-is-resizable", "allow-is-visible", "allow-monitor-from-point", "allow-outer-position", "allow-outer-size", "allow-primary-monitor", "allow-scale-factor", "allow-theme", "allow-title"]},
  "deep-link": {"commands": 4, "default": ["allow-get-current"]},
  "dialog": {"commands": 3, "default": ["allow-message", "allow-save", "allow-open"]},
  "fs": {"commands": 27, "default": ["create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"]},
  "global-shortcut": {"commands": 5, "default": []},
  "hotswap": {"commands": 9, "default": ["allow-hotswap-activate", "allow-hotswap-apply", "allow-hotswap-check", "allow-hotswap-configure", "allow-hotswap-current-version", "allow-hotswap-download", "allow-hotswap-get-config", "allow-hotswap-notify-ready", "allow-hotswap-rollback"]},
  "http": {"commands": 5, "default": ["allow-fetch", "allow-fetch-cancel", "allow-fetch-send", "allow-fetch-read-body", "allow-fetch-cancel-body"]},
  "log": {"commands": 1, "default": ["allow-log"]},
  "opener": {"commands": 3, "default": ["allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"]},
  "process": {"commands": 2, "default": ["allow-exit", "allow-restart"]},
  "crash-report": {"commands": 3, "default": ["allow-envelope", "allow-breadcrumb"]},
  "updater": {"commands": 4, "default": ["allow-check", "allow-download", "allow-download-and-install", "allow-install"]}
 },
 "grants": [
  {"plugin": "app", "windows": ["*"], "commands": ["bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"]},
  {"plugin": "autostart", "windows": ["main"], "commands": ["disable", "enable", "is_enabled"]},
  {"plugin": "dialog", "windows": ["*"], "commands": ["open"]},
  {"plugin": "event", "windows": ["*"], "commands": ["emit", "emit_to", "listen", "unlisten"]},
  {"plugin": "fs", "windows": ["*"], "commands": ["read_file"], "scope": 1},
  {"plugin": "fs", "windows": ["*"], "commands": ["read_text_file"], "scope": 2},
  {"plugin": "fs", "windows": ["*"], "commands": ["stat"], "scope": 3},
  {"plugin": "fs", "windows": ["*"], "commands": ["watch"], "scope": 4},
  {"plugin": "fs", "windows": ["*"], "commands": ["unwatch"]},
  {"plugin": "global-shortcut", "windows": ["main"], "commands": ["is_registered", "register", "unregister"]},
  {"plugin": "hotswap", "windows": ["*"], "commands": ["hotswap_activate", "hotswap_apply", "hotswap_check", "hotswap_configure", "hotswap_current_version", "hotswap_download", "hotswap_get_config", "hotswap_notify_ready", "hotswap_rollback"]},
  {"plugin": "http", "windows": ["*"], "commands": ["fetch"], "scope": 6},
  {"plugin": "http", "windows": ["*"], "commands": ["fetch_cancel"], "scope": 7},
  {"plugin": "http", "windows": ["*"], "commands": ["fetch_send"], "scope": 8},
  {"plugin": "http", "windows": ["*"], "commands": ["fetch_read_body"], "scope": 9},
  {"plugin": "http", "windows": ["*"], "commands": ["fetch_cancel_body"], "scope": 10},
  {"plugin": "image", "windows": ["*"], "commands": ["from_bytes", "from_path", "new", "rgba", "size"]},
  {"plugin": "log", "windows": ["*"], "commands": ["log"]},
  {"plugin": "menu", "windows": ["*"], "commands": ["append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"]},
  {"plugin": "opener", "windows": ["*"], "commands": ["open_path"], "scope": 5},
  {"plugin": "opener", "windows": ["*"], "commands": ["open_url", "reveal_item_in_dir"]},
  {"plugin": "path", "windows": ["*"], "commands": ["basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"]},
  {"plugin": "process", "windows": ["*"], "commands": ["exit", "restart"]},
  {"plugin": "resources", "windows": ["*"], "commands": ["close"]},
  {"plugin": "crash-report", "windows": ["*"], "commands": ["breadcrumb", "envelope"]},
  {"plugin": "tray", "windows": ["*"], "commands": ["get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"]},
  {"plugin": "updater", "windows": ["*"], "commands": ["check", "download", "download_and_install", "install"]},
  {"plugin": "webview", "windows": ["*"], "commands": ["get_all_webviews", "webview_position", "webview_size"]},
  {"plugin": "webview", "windows": ["*"], "commands": ["internal_toggle_devtools"], "build": "development"},
  {"plugin": "window", "windows": ["*"], "commands": ["available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title"]},
  {"plugin": "window", "windows": ["*"], "commands": ["center", "set_focus", "set_fullscreen", "set_min_size", "set_resizable", "set_size", "show", "start_dragging", "unmaximize", "unminimize"]},
  {"plugin": "window", "windows": ["*"], "commands": ["is_fullscreen", "is_maximized"]}
 ],
 "command_scopes": {
  "1": {"allow": [{"path": "**"}], "deny": []},
  "2": {"allow": [{"path": "**"}], "deny": []},
  "3": {"allow": [{"path": "**"}], "deny": []},
  "4": {"allow": [{"path": "**"}], "deny": []},
  "5": {"allow": [{"path": "$APPDATA/**"}, {"path": "$HOME/**"}], "deny": []},
  "6": {"allow": "http_patterns", "deny": []},
  "7": {"allow": "http_patterns", "deny": []},
  "8": {"allow": "http_patterns", "deny": []},
  "9": {"allow": "http_patterns", "deny": []},
  "10": {"allow": "http_patterns", "deny": []}
 },
 "http_patterns": [
  {"url": "https://127.0.0.1:3000/**", "build": "development"},
  {"url": "https://127.0.0.1:8083/**", "build": "development"},
  {"url": "https://{brand_ops_api_host}/**"},
  {"url": "https://*.{brand_domain}/**"},
  {"url": "https://*.{company_domain}/**"},
  {"url": "{service_origin}/**"},
  {"url": "{development_api_origin}/**", "build": "development"},
  {"url": "{service_origin}/**"}
 ],
 "global_scopes": {
  "opener": {"allow": [{"url": "mailto:*"}, {"url": "tel:*"}, {"url": "http://*"}, {"url": "https://*"}], "deny": []}
 }
})json";

}  // namespace velquor::context
