/*
 * Turns shortcuts as the page writes them into accelerators of one fixed form, and grabs or
 * releases those on the display. That form is the key of held_, the record of what this program
 * has grabbed, so different spellings of one combination meet in the same entry. A register or
 * unregister request is translated as a whole before its first grab or release. A press later
 * comes back through the grab's callback, which sends the page its own spelling.
 */
#include "plugins/global_shortcut/global_shortcut_plugin.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "platform/global_shortcut/key_grabs.hpp"
#include "plugins/args.hpp"
#include "utils/log.hpp"

namespace velquor::plugins::global_shortcut {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts a modifier in any case; nullopt means the name is none, which to_accelerator also uses
// to test the last part. "CommandOrControl" gives <Control>, while "Command" alone gives <Super>.
std::optional<std::string> modifier(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"control", "<Control>"},   {"ctrl", "<Control>"}, {"commandorcontrol", "<Control>"},
      {"cmdorctrl", "<Control>"}, {"alt", "<Alt>"},      {"option", "<Alt>"},
      {"shift", "<Shift>"},       {"super", "<Super>"},  {"meta", "<Super>"},
      {"command", "<Super>"},     {"cmd", "<Super>"}};
  auto it = table.find(lower(name));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Looks the name up without regard to case, then lowers a lone character, then passes the rest on
// unchanged: "PageUp" gives "Page_Up", "K" gives "k", "F5" stays "F5". Whether the result is a
// real key is left to to_accelerator.
std::string key_name(std::string_view key) {
  static const std::map<std::string, std::string, std::less<>> named = {{"space", "space"},
                                                                        {"enter", "Return"},
                                                                        {"return", "Return"},
                                                                        {"tab", "Tab"},
                                                                        {"escape", "Escape"},
                                                                        {"esc", "Escape"},
                                                                        {"backspace", "BackSpace"},
                                                                        {"delete", "Delete"},
                                                                        {"insert", "Insert"},
                                                                        {"home", "Home"},
                                                                        {"end", "End"},
                                                                        {"pageup", "Page_Up"},
                                                                        {"pagedown", "Page_Down"},
                                                                        {"arrowup", "Up"},
                                                                        {"up", "Up"},
                                                                        {"arrowdown", "Down"},
                                                                        {"down", "Down"},
                                                                        {"arrowleft", "Left"},
                                                                        {"left", "Left"},
                                                                        {"arrowright", "Right"},
                                                                        {"right", "Right"},
                                                                        {"plus", "plus"},
                                                                        {"-", "minus"},
                                                                        {"minus", "minus"},
                                                                        {"=", "equal"},
                                                                        {"equal", "equal"},
                                                                        {",", "comma"},
                                                                        {".", "period"},
                                                                        {"/", "slash"},
                                                                        {";", "semicolon"},
                                                                        {"'", "apostrophe"},
                                                                        {"[", "bracketleft"},
                                                                        {"]", "bracketright"},
                                                                        {"\\", "backslash"},
                                                                        {"`", "grave"},
                                                                        {"+", "plus"}};
  // The table comes before the one-character rule because "-" and "/" must become "minus" and
  // "slash" rather than stay as they are.
  if (auto it = named.find(lower(key)); it != named.end()) return it->second;
  if (key.size() == 1) return lower(key);
  return std::string(key);  // F1..F24 and other key names as GDK spells them
}

// Runs when a grabbed key is pressed, after register has returned, and reports the spelling the
// page registered. With no app handle the press is only logged.
void on_pressed(const std::string& shortcut, AppHandle* app) {
  log::debug("velquor::plugins::global_shortcut", "[shortcut] {} pressed", shortcut);
  if (app) app->emit(kPressedEvent, Json{{"shortcut", shortcut}, {"state", "Pressed"}});
}

// A shortcuts list takes precedence and may be empty, which leaves nothing to grab or release. If
// it is not a list, the single shortcut text is required.
Result<std::vector<std::string>> shortcut_list(const Args& args) {
  std::vector<std::string> out;
  const Json& many = args.value("shortcuts");
  if (many.is_array()) {
    for (const auto& s : many) {
      if (!s.is_string()) return std::unexpected(args.error("shortcuts", "expected a list of shortcuts"));
      out.push_back(s.get<std::string>());
    }
    return out;
  }
  auto one = TRY(args.string("shortcut"));
  out.push_back(one);
  return out;
}

}  // namespace

// Splits at "+", takes the last part as the key and those before it as modifiers, and joins them
// in a fixed order. "shift+ctrl+K" gives "<Control><Shift>k"; a key without modifiers is accepted,
// so "F5" gives "F5".
Result<std::string> to_accelerator(std::string_view shortcut) {
  auto invalid = [&] { return std::unexpected(fmt::format("invalid shortcut {}", shortcut)); };
  if (shortcut.empty()) return invalid();
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < shortcut.size()) {
    std::size_t plus = shortcut.find('+', start);
    // A "+" where a part should begin belongs to that part, so the search moves one further. In
    // "Control++" the first part ends at 7 and start becomes 8, where "+" stands; no other
    // follows, so the second part is "+", later "plus".
    if (plus == start) plus = shortcut.find('+', start + 1);  // the key "+" itself
    if (plus == std::string_view::npos) plus = shortcut.size();
    parts.push_back(shortcut.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty()) return invalid();
  // Modifiers in one order, so that equal shortcuts give equal accelerators.
  static constexpr std::string_view order[] = {"<Control>", "<Alt>", "<Shift>", "<Super>"};
  std::vector<std::string> held;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = modifier(parts[i]);
    if (!m) return invalid();
    held.push_back(*m);
  }
  std::string accelerator;
  // Walking the fixed order rather than held also folds repeats: "Ctrl+Control+K" gives a single
  // <Control>.
  for (auto m : order)
    if (std::find(held.begin(), held.end(), m) != held.end()) accelerator += m;
  const std::string key = key_name(parts.back());
  // A modifier in last place is refused too, so "Control+Shift" is no shortcut.
  if (!platform::global_shortcut::is_key_name(key) || modifier(parts.back())) return invalid();
  return accelerator + key;
}

bool GlobalShortcutPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  if (command != "is_registered" && command != "register" && command != "unregister") return false;
  Args args(inv, command);
  if (command == "is_registered") {
    auto shortcut = args.string("shortcut");
    if (!shortcut) return inv.reply.err(shortcut.error()), true;
    auto accelerator = to_accelerator(*shortcut);
    if (!accelerator) return inv.reply.err(accelerator.error()), true;
    // Compared as accelerators, so "Ctrl+K" finds what was registered as "Control+k".
    inv.reply.ok(Json(held_.contains(*accelerator)));
    return true;
  }
  auto shortcuts = shortcut_list(args);
  if (!shortcuts) return inv.reply.err(shortcuts.error()), true;
  std::vector<std::string> accelerators;
  // Finishing every translation first means that a bad entry ends the request with nothing
  // changed. accelerators[i] belongs to (*shortcuts)[i], which the register loop relies on.
  for (const auto& s : *shortcuts) {
    auto a = to_accelerator(s);
    if (!a) return inv.reply.err(a.error()), true;
    accelerators.push_back(*a);
  }
  if (command == "unregister") {
    for (const auto& a : accelerators) {
      auto it = held_.find(a);
      // A shortcut that is not held is passed over; this also covers a repeat within the list,
      // whose entry was erased a moment before.
      if (it == held_.end()) continue;
      platform::global_shortcut::release(a);
      held_.erase(it);
    }
    inv.reply.ok(Json(nullptr));
    return true;
  }
  // Comes before the first grab, so an unsupported desktop gets its own error instead of the one
  // that blames another program.
  if (auto ok = platform::global_shortcut::ensure_supported(); !ok) return inv.reply.err(ok.error()), true;
  for (std::size_t i = 0; i < accelerators.size(); ++i) {
    const auto& a = accelerators[i];
    // Tested before the grab so that a key this program holds itself is not reported as taken by
    // another.
    if (held_.contains(a))
      return inv.reply.err(fmt::format("Shortcut is already registered: {}", (*shortcuts)[i])), true;
    // The callback owns a copy of the text, as shortcuts ends with this call; of the app only the
    // pointer is copied, so the app handle must outlive the grab.
    if (!platform::global_shortcut::grab(a,
                                         [shortcut = (*shortcuts)[i], app = inv.app] { on_pressed(shortcut, app); })) {
      // The key is known (checked above), so a refused grab means another X client holds it.
      return inv.reply.err(fmt::format("{}{}", kTakenPrefix, (*shortcuts)[i])), true;
    }
    // Recorded only after a successful grab, because unregister calls release for whatever it
    // finds in held_.
    held_.emplace(a, (*shortcuts)[i]);
  }
  inv.reply.ok(Json(nullptr));
  return true;
}

}  // namespace velquor::plugins::global_shortcut
