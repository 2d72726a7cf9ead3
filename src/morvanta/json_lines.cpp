/*
 * Handles each value in two steps: a light scan finds where it ends, then the strict reader parses
 * exactly that slice. The scan need not judge validity, because the reader refuses whatever
 * malformed text it lets through. The loop stops at the first value that fails and keeps those
 * read before it.
 */
#include "morvanta/json_lines.hpp"

#include "utils/json/strict_reader.hpp"

namespace velquor::morvanta {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_delimiter(char c) {
  return is_ws(c) || c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"';
}

// Could `piece`, cut at the end of the text, grow into a valid scalar?
bool could_continue(std::string_view piece) {
  for (std::string_view literal : {"true", "false", "null"}) {
    if (literal.starts_with(piece)) return true;
  }
  for (char c : piece) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) return false;
  }
  return true;
}

// End of the string that opens at `i` (index after its closing quote), or npos.
std::size_t string_end(std::string_view s, std::size_t i) {
  for (std::size_t k = i + 1; k < s.size(); ++k) {
    // The byte after a backslash is skipped, so \" does not close the string; a backslash as the
    // last byte gives npos.
    if (s[k] == '\\') {
      ++k;
    } else if (s[k] == '"') {
      return k + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

LineValues parse_json_values(std::string_view line) {
  LineValues result;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && is_ws(line[i])) ++i;
    if (i >= line.size()) return result;
    const std::size_t start = i;
    std::size_t end = std::string_view::npos;
    bool scalar = false;
    const char c = line[i];
    if (c == '{' || c == '[') {
      std::size_t depth = 0;
      for (std::size_t k = i; k < line.size(); ++k) {
        const char d = line[k];
        if (d == '"') {
          const std::size_t after = string_end(line, k);
          if (after == std::string_view::npos) break;
          k = after - 1;
        } else if (d == '{' || d == '[') {
          // Both bracket kinds share one counter, so [1} closes here and is left for the strict
          // reader to refuse.
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) {
            end = k + 1;
            break;
          }
        }
      }
    } else if (c == '"') {
      end = string_end(line, i);
    } else {
      scalar = true;
      std::size_t k = i;
      while (k < line.size() && !is_delimiter(line[k])) ++k;
      // A stray delimiter such as } would give an empty run; taking one byte hands the reader
      // something to refuse.
      end = k == i ? i + 1 : k;
    }
    result.rest = start;
    if (end == std::string_view::npos) {
      result.end = LineValues::End::Incomplete;
      return result;
    }
    const std::string_view piece = line.substr(start, end - start);
    auto value = json::parse_strict(piece);
    if (!value) {
      // Only a scalar that touches the end of the line can be merely cut: {"a":"}"} 12 tr gives
      // two values, then Incomplete with rest 13.
      if (scalar && end == line.size() && could_continue(piece)) {
        result.end = LineValues::End::Incomplete;
      } else {
        result.end = LineValues::End::Error;
        result.error = value.error();
      }
      return result;
    }
    result.values.push_back(std::move(*value));
    i = end;
  }
}

}  // namespace velquor::morvanta
