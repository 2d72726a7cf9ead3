/*
 * Reads and writes the shell's settings for the page, leaving the storage to the config module and
 * the platform's autostart functions. The write commands go through null_or, so a success answers
 * null and a failure carries its error text. The two config getters fill in a default when no
 * value is read.
 */
#include "commands/misc/settings.hpp"

#include "utils/result.hpp"
#include "platform/autostart/autostart.hpp"
#include "velquor_config/config.hpp"
#include "velquor_config/config_text.hpp"

namespace velquor::commands::misc {

namespace {

// Turns a result without a value into a command answer; the error passes through unchanged.
router::CommandResult null_or(Result<void> done) {
  if (!done) return std::unexpected(done.error());
  return Answer{Json(nullptr)};
}

}  // namespace

router::CommandResult velquor_set_api_key(router::CommandCall& call) {
  // The key is a secret: it is neither checked nor logged.
  return null_or(velquor_config::write_api_key(call.text("token")));
}

router::CommandResult get_managed_directory_root(router::CommandCall& call) {
  const std::string root = call.states().morvanta->session_root.string();
  // A path may hold bytes that are not UTF-8, and the JSON library throws when it serialises such
  // a string, so the command refuses it here with a readable error.
  if (!velquor_config::is_valid_utf8(root)) return std::unexpected(std::string("Path contains invalid UTF-8"));
  return Answer{Json(root)};
}

router::CommandResult get_quick_wake_shortcut(router::CommandCall&) {
  // With no stored shortcut the page gets an empty string, not null.
  return Answer{Json(velquor_config::read_quick_wake_shortcut().value_or(""))};
}

router::CommandResult set_quick_wake_shortcut(router::CommandCall& call) {
  return null_or(velquor_config::write_quick_wake_shortcut(call.text("shortcut")));
}

router::CommandResult get_auto_start(router::CommandCall&) {
  // With no stored value, start at sign-in counts as on.
  return Answer{Json(velquor_config::read_auto_start().value_or(true))};
}

router::CommandResult set_auto_start(router::CommandCall& call) {
  // This command calls only the config writer; the platform's own start entry is handled by
  // autostart_enable and autostart_disable below.
  return null_or(velquor_config::write_auto_start(call.boolean("enabled")));
}

router::CommandResult autostart_enable(router::CommandCall&) { return null_or(platform::autostart::enable()); }

router::CommandResult autostart_disable(router::CommandCall&) { return null_or(platform::autostart::disable()); }

router::CommandResult autostart_is_enabled(router::CommandCall&) {
  auto enabled = TRY(platform::autostart::is_enabled());
  return Answer{Json(enabled)};
}

}  // namespace velquor::commands::misc
