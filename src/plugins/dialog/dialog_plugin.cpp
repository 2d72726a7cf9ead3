/*
 * Answers the page's request to pick files or folders. The arguments are checked and turned into
 * an options value first, then each filter extension becomes a glob, and the chooser is opened
 * with a callback that holds the reply. The command handler does not wait for the user: the reply
 * moves into that callback, which later sends the chosen paths or null.
 */
#include "plugins/dialog/dialog_plugin.hpp"

#include <memory>

#include "utils/result.hpp"
#include "platform/webview/asset_scope.hpp"
#include "platform/dialog/file_chooser.hpp"
#include "plugins/args.hpp"

namespace velquor::plugins::dialog {

// Builds the glob byte by byte: an ASCII letter becomes a two-letter set, a glob character is put
// in brackets to stand for itself, and the rest is copied. "mp3" gives "*.[mM][pP]3", and "a?"
// gives "*.[aA][?]".
std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // ASCII upper and lower case differ only in bit 0x20: 'P' is 0x50 and 'p' is 0x70. Other bytes
    // keep lower and upper equal, which sends them to the later branches.
    const char lower = letter ? static_cast<char>(c | 0x20) : c, upper = letter ? static_cast<char>(c & ~0x20) : c;
    if (lower != upper)
      out += std::string("[") + lower + upper + "]";
    else if (c == '[' || c == ']' || c == '*' || c == '?')
      out += std::string("[") + c + "]";
    else
      out.push_back(c);
  }
  return out;
}

Result<OpenOptions> parse_open_options(const Invocation& inv) {
  Args args(inv, "open");
  TRY(args.valid());
  OpenOptions out;
  auto title = TRY(args.optional_string("title"));
  out.title = title.value_or("");
  auto directory = TRY(args.boolean("directory", false));
  out.directory = directory;
  auto multiple = TRY(args.boolean("multiple", false));
  out.multiple = multiple;
  auto create = TRY(args.boolean("canCreateDirectories", false));
  out.can_create_directories = create;
  auto default_path = TRY(args.optional_string("defaultPath"));
  out.default_path = default_path.value_or("");
  const Json& filters = args.value("filters");
  if (!filters.is_null()) {
    if (!filters.is_array()) return std::unexpected(args.error("filters", "expected a list of {name, extensions}"));
    for (const auto& f : filters) {
      auto name = f.find("name");
      auto extensions = f.find("extensions");
      // For an entry that is not an object, such as a number, find returns end(), so the lookups
      // above are harmless and the entry is refused here.
      if (!f.is_object() || name == f.end() || !name->is_string() || extensions == f.end() || !extensions->is_array())
        return std::unexpected(args.error("filters", "expected a list of {name, extensions}"));
      FileFilter filter{name->get<std::string>(), {}};
      for (const auto& e : *extensions) {
        if (!e.is_string() || e.get<std::string>().empty() || e.get<std::string>().find('/') != std::string::npos)
          return std::unexpected(args.error("filters", "extensions must be non-empty names without '/'"));
        filter.extensions.push_back(e.get<std::string>());
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

bool DialogPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  if (command != "open") return false;
  auto options = parse_open_options(inv);
  // The true after the comma says the command was taken, even though it failed; false is kept for
  // commands other than "open".
  if (!options) return inv.reply.err(options.error()), true;
  // The chooser's places follow the system's language; its buttons are the program's own.
  platform::dialog::FileChooserOptions chooser{.title = options->title,
                                               .accept_label = options->directory ? "选择" : "打开",
                                               .cancel_label = "取消",
                                               .folders = options->directory,
                                               .multiple = options->multiple,
                                               .start_path = options->default_path,
                                               .filters = {},
                                               .can_create_folders = options->can_create_directories,
                                               .parent_label = inv.window_label};
  for (const auto& f : options->filters) {
    platform::dialog::FileChooserFilter filter{f.name, {}};
    for (const auto& e : f.extensions) filter.patterns.push_back(extension_pattern(e));
    chooser.filters.push_back(std::move(filter));
  }
  const bool multiple = options->multiple;
  // The reply goes into shared ownership so that it can outlive this call. inv.reply must not be
  // used from here on, so argument errors are sent earlier.
  auto reply = std::make_shared<ReplyChannel>(std::move(inv.reply));
  platform::dialog::choose_files(chooser, [reply, multiple](std::optional<std::vector<std::string>> paths) {
    Json answer = nullptr;
    if (paths) {
      // What the user picked, the page may show (thumbnails) for the rest of the run.
      for (const auto& path : *paths) platform::webview::allow_asset_path(path);
      // With multiple the answer is a list even for one path; otherwise it is the first path, and
      // an empty pick leaves null, the same as a cancel.
      if (multiple)
        answer = Json(*paths);
      else if (!paths->empty())
        answer = paths->front();
    }
    reply->ok(std::move(answer));
  });
  return true;
}

}  // namespace velquor::plugins::dialog
