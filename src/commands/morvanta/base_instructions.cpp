/*
 * Builds the instruction text for a conversation by filling the markers of a fixed template. The
 * caller's directories decide the accessible path and whether a bound workspace section appears,
 * and the deployment data supplies the two sites. Values are prepared first and then put in by a
 * single pass over the template.
 */
#include "commands/morvanta/base_instructions.hpp"

#include <fmt/format.h>

#include <map>

#include "commands/morvanta/common.hpp"
#include "context/deployment.hpp"
#include "platform/folders.hpp"

namespace velquor::commands::morvanta {
namespace {

// The path goes in exactly as given, untrimmed, because the text tells the model to use this exact
// path.
std::string bound_workspace_section(const std::string& bound) {
  return fmt::format(
      "## Bound Workspace\n"
      "\n"
      "This conversation remains bound to `{}`.\n"
      "- Ordinary conversation continues even when this directory is missing or inaccessible.\n"
      "- File operations use this exact path; if the directory was deleted or moved, recreate it at this exact path "
      "when permitted.\n"
      "- Never substitute the runtime working directory or any other directory for it.\n"
      "- When access is denied, tell the user to authorise access to it, or to start a new task and select the "
      "directory again.\n"
      "- This workspace is only the DEFAULT place for deliverables: when the user names another destination (the "
      "Desktop, Documents, an absolute path), write the deliverable there and report that path, even when the "
      "workspace lies inside the named directory; writing into the workspace does not satisfy a request to place a "
      "file in its parent.\n",
      bound);
}

// Replaces every marker in one pass, so inserted text is never scanned for markers again.
std::string fill(std::string_view text, const std::map<std::string_view, std::string>& values) {
  std::string out;
  // The extra room is for the inserted values; a longer result still works and only costs a
  // reallocation.
  out.reserve(text.size() + 1024);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto open = text.find("{{", at);
    // An unclosed or absent marker ends the loop, and the text from there on is copied as it
    // stands after it.
    if (open == std::string_view::npos) break;
    const auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const auto name = text.substr(open + 2, close - open - 2);
    // The name must match exactly, including case and spaces. An unknown marker is copied with its
    // braces.
    auto it = values.find(name);
    out.append(text.substr(at, open - at));
    if (it == values.end()) {
      out.append(text.substr(open, close + 2 - open));
    } else {
      out.append(it->second);
    }
    // For "a{{MODEL}}b", open is 1, close is 8, the name is the 5 characters from 3, and the scan
    // goes on at 10 with "b". A path that itself contains {{MODEL}} therefore stays as typed.
    at = close + 2;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string build_base_instructions(std::string_view working_directory,
                                    const std::optional<std::string>& bound_workspace) {
  const std::string model = configured_model();
  // A bound workspace wins even when it is blank; the profile folder is then listed as accessible,
  // not the working directory.
  std::string accessible = trimmed(bound_workspace ? std::string_view(*bound_workspace) : working_directory);
  if (accessible.empty()) {
    if (auto profile = platform::folders::profile_dir()) accessible = path_text(*profile);
  }
  const std::string list = accessible.empty() ? std::string() : fmt::format("- `{}`", accessible);
  const std::string section = bound_workspace ? bound_workspace_section(*bound_workspace) : std::string();
  std::string product_site, engine_site;
  // Without deployment data both sites stay empty, and since their names are still in the map, the
  // markers vanish instead of showing their braces.
  if (const auto& deployment = context::deployment_status(); deployment) {
    product_site = deployment->product_site;
    engine_site = deployment->engine_product_site;
  }
  return fill(base_instructions_template(), {{"MODEL", model},
                                             {"ACCESSIBLE_PATHS", list},
                                             {"BOUND_WORKSPACE", section},
                                             {"PRODUCT_SITE", product_site},
                                             {"ENGINE_SITE", engine_site}});
}

}  // namespace velquor::commands::morvanta
