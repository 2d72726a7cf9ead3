#pragma once
// A message's parts as the window sends them, and the engine input items made of them.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "morvanta/methods.hpp"

namespace velquor::commands::morvanta {

struct PromptPart {
  std::string type;  // "text", "image" or "file"; anything else is ignored
  std::optional<std::string> text;
  std::optional<std::string> path;
};

// The parts argument: an array of objects with a text `type` and optional text `text` and
// `path` (null counts as absent); other members are ignored.
Result<std::vector<PromptPart>> read_prompt_parts(const nlohmann::json& value);
// The router's shape check of `parts`: nothing, or the mismatch description.
std::optional<std::string> check_prompt_parts(const nlohmann::json& value);
// The router's shape check of `answers`: an object whose every member is a text.
std::optional<std::string> check_answers(const nlohmann::json& value);

// An absolute path as it is; a relative one joined to the directory.
std::string resolve_part_path(const std::string& path, const std::string& directory);

// {"type": "text", "data": {"text": "<attachment path=\"...\" />"}} with the path escaped
// for an XML attribute, so no file name can change the text around it.
velquor::morvanta::InputItem attachment_reference_item(const std::string& path);

// The extension after the file name's last dot (none for a name whose only dot leads),
// lower-cased, is png, jpg, jpeg, gif or webp.
bool is_local_image_path(const std::string& path);

// One item per usable part, in order: text parts as text items, images as local images
// (or attachment references for other extensions), files as attachment references;
// relative paths are joined to `directory`.
std::vector<velquor::morvanta::InputItem> input_items_of(const std::vector<PromptPart>& parts,
                                                         const std::string& directory);

}  // namespace velquor::commands::morvanta
