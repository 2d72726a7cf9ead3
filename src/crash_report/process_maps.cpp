/*
 * Splits a maps text into entries, then looks things up in them. parse_maps builds the vector that
 * find_mapping searches by address and mapped_files folds into one range per file. mapped_files
 * takes entries in the order given, which in the kernel's text is by rising address.
 */
#include "crash_report/process_maps.hpp"

#include <charconv>
#include <map>

namespace velquor::crash_report {
namespace {

bool parse_hex(std::string_view text, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  // The whole text has to be digits: "7f0g" stops at the "g" and is refused, as is an empty field.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The next blank-separated word of `line` from `at`.
std::string_view next_word(std::string_view line, std::size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  const std::size_t begin = at;
  while (at < line.size() && line[at] != ' ') ++at;
  return line.substr(begin, at - begin);
}

}  // namespace

std::vector<MapEntry> parse_maps(std::string_view text) {
  std::vector<MapEntry> out;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    // A last line without a newline empties the text here, which ends the loop.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    std::size_t at = 0;
    const auto range = next_word(line, at);
    const auto perms = next_word(line, at);
    const auto offset = next_word(line, at);
    next_word(line, at);  // device
    const auto inode = next_word(line, at);
    MapEntry e;
    const auto dash = range.find('-');
    if (dash == std::string_view::npos || !parse_hex(range.substr(0, dash), e.start) ||
        !parse_hex(range.substr(dash + 1), e.end) || perms.size() != 4 || !parse_hex(offset, e.offset)) {
      continue;
    }
    auto [p, ec] = std::from_chars(inode.data(), inode.data() + inode.size(), e.inode);
    if (ec != std::errc()) continue;
    while (at < line.size() && line[at] == ' ') ++at;
    e.permissions = perms;
    // Taken to the end of the line, not as a word, so a path with spaces stays whole and a "
    // (deleted)" suffix is kept for mapped_files to see.
    e.path = line.substr(at);
    out.push_back(std::move(e));
  }
  return out;
}

const MapEntry* find_mapping(const std::vector<MapEntry>& maps, std::uint64_t address) {
  // The end is exclusive. The result points into `maps` and is valid only while that vector is
  // unchanged.
  for (const auto& e : maps)
    if (address >= e.start && address < e.end) return &e;
  return nullptr;
}

std::vector<ModuleRange> mapped_files(const std::vector<MapEntry>& maps) {
  std::vector<ModuleRange> out;
  std::map<std::string, std::size_t> seen;  // path -> index in out
  for (const auto& e : maps) {
    if (e.path.empty() || e.path[0] != '/' || e.inode == 0 || e.path.ends_with(" (deleted)")) continue;
    auto it = seen.find(e.path);
    if (it == seen.end()) {
      // Not recorded in `seen`, so a later mapping of the same file at offset 0 can still open its
      // range.
      if (e.offset != 0) continue;
      seen.emplace(e.path, out.size());
      out.push_back({e.path, e.start, e.end - e.start});
      continue;
    }
    auto& m = out[it->second];
    // With base 0x1000, an entry 0x3000-0x5000 raises the size to 0x4000. The check on the start
    // keeps the unsigned subtraction from wrapping for an entry below the base.
    if (e.start >= m.base) m.size = std::max(m.size, e.end - m.base);
  }
  return out;
}

}  // namespace velquor::crash_report
