/*
 * Turns the prompt parts sent as JSON into the input items given to the engine. read_prompt_parts
 * decodes and checks the shape, and input_items_of then maps each part, resolving relative paths
 * against a directory. Images with a known extension become local images; files and other images
 * become a text item that refers to the path. The two check functions return an error text, or
 * nothing when the value is good.
 */
#include "commands/morvanta/input_items.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "utils/result.hpp"
#include "commands/morvanta/common.hpp"
#include "utils/utf8.hpp"
#include "utils/json/decode.hpp"

namespace velquor::commands::morvanta {

using velquor::morvanta::InputItem;

// The first bad element fails the whole read, so no partial list is returned. An empty array is
// valid. The type isn't checked against the known ones here.
Result<std::vector<PromptPart>> read_prompt_parts(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<PromptPart> parts;
  parts.reserve(value.size());
  for (const auto& element : value) {
    if (auto object = json::expect_object(element, "struct PromptPart"); !object) {
      return std::unexpected(object.error());
    }
    auto type = TRY(json::required_string(element, "type"));
    auto text = TRY(json::optional_string(element, "text"));
    auto path = TRY(json::optional_string(element, "path"));
    parts.push_back({std::move(type), std::move(text), std::move(path)});
  }
  return parts;
}

std::optional<std::string> check_prompt_parts(const nlohmann::json& value) {
  auto parts = read_prompt_parts(value);
  if (!parts) return parts.error();
  return std::nullopt;
}

// An empty object passes; the first value that isn't a string gives the error.
std::optional<std::string> check_answers(const nlohmann::json& value) {
  if (!value.is_object()) return json::invalid_type(value, "a map");
  for (const auto& [key, answer] : value.items()) {
    if (!answer.is_string()) return json::invalid_type(answer, "a string");
  }
  return std::nullopt;
}

// For directory "/work", "a/b.txt" becomes "/work/a/b.txt", while "/tmp/b.txt" stays as it is.
std::string resolve_part_path(const std::string& path, const std::string& directory) {
  if (!path.empty() && path.front() == '/') return path;
  return path_text(std::filesystem::path(directory) / path);
}

// The path stands inside a quoted attribute, so a quote or bracket in it would otherwise end the
// attribute or tag early. A path "a&b" is written as "a&amp;b".
InputItem attachment_reference_item(const std::string& path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (const char c : path) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
        // negative there and be taken for control characters. A tab becomes "&#x9;".
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          escaped += fmt::format("&#x{:X};", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          escaped += c;
        }
    }
  }
  return InputItem{"text", nlohmann::json{{"text", fmt::format("<attachment path=\"{}\" />", escaped)}}};
}

// Goes by the name alone and doesn't open the file. Only the text after the last dot counts, so
// "a.tar.PNG" is an image, while ".png" is a hidden file without an extension.
bool is_local_image_path(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  if (!velquor::utils::utf8::validate(extension).valid) return false;
  // Lowers ASCII letters only, so the result doesn't depend on the locale.
  for (auto& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "gif" || extension == "webp";
}

// Keeps the order of the parts. A part of another type, or one without the text or path its type
// needs, is left out without an error, so the result can be shorter than the input or empty.
std::vector<InputItem> input_items_of(const std::vector<PromptPart>& parts, const std::string& directory) {
  std::vector<InputItem> items;
  for (const auto& part : parts) {
    if (part.type == "text") {
      if (part.text) items.push_back(InputItem{"text", nlohmann::json{{"text", *part.text}}});
    } else if (part.type == "file") {
      if (part.path) items.push_back(attachment_reference_item(resolve_part_path(*part.path, directory)));
    } else if (part.type == "image") {
      if (!part.path) continue;
      const std::string resolved = resolve_part_path(*part.path, directory);
      if (is_local_image_path(resolved)) {
        items.push_back(InputItem{"localImage", nlohmann::json{{"path", resolved}}});
      } else {
        items.push_back(attachment_reference_item(resolved));
      }
    }
  }
  return items;
}

}  // namespace velquor::commands::morvanta
