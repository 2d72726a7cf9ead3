#include "utils/json/strict_reader.hpp"

#include <algorithm>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace velquor::json {
namespace {

// Builds the value from the parser's events, refusing repeated keys and deep nesting.
// A sorted object finds a repeated key itself; an object that keeps the text's order has a
// set of its keys beside it (its own lookup is linear).
template <typename J>
class StrictHandler {
  static constexpr bool kSortedObjects = !std::is_same_v<J, nlohmann::ordered_json>;

 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit StrictHandler(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) { return put(J(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) {
    if (!enter()) return false;
    J* slot = place(J(J::value_t::object));
    if (slot == nullptr) return false;
    open_.push_back(slot);
    if constexpr (!kSortedObjects) keys_.emplace_back();
    return true;
  }
  // Makes the member's slot now; the value that follows fills it.
  bool key(string_t& k) {
    auto& object = open_.back()->template get_ref<typename J::object_t&>();
    if constexpr (!kSortedObjects) {
      if (!keys_.back().insert(k).second) return fail("duplicate field `" + k + "`");
    }
    auto [it, inserted] = object.emplace(std::move(k), J());
    if (!inserted) return fail("duplicate field `" + it->first + "`");
    member_ = &it->second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    if constexpr (!kSortedObjects) keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (!enter()) return false;
    J* slot = place(J(J::value_t::array));
    if (slot == nullptr) return false;
    open_.push_back(slot);
    if constexpr (!kSortedObjects) keys_.emplace_back();  // unused for arrays; keeps the two stacks in step
    return true;
  }
  bool end_array() {
    open_.pop_back();
    if constexpr (!kSortedObjects) keys_.pop_back();
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_position_ = position;
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> drop the tag.
    if (!what.empty() && what.front() == '[') {
      const auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return fail(std::string(what));
  }

  J take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }
  // How many bytes the parser had read when it failed (the failing one included).
  std::size_t error_position() const { return error_position_; }

 private:
  bool enter() {
    if (++depth_ > max_depth_) return fail("recursion limit exceeded");
    return true;
  }
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool put(J&& v) { return place(std::move(v)) != nullptr; }
  // Stores the value where the parser is (root, array element or object member) and gives
  // its address, which stays valid while it is the innermost open container.
  J* place(J&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& top = *open_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
  J root_;
  std::vector<J*> open_;
  std::vector<std::unordered_set<std::string>> keys_;  // objects in the text's order only
  J* member_ = nullptr;                                // the slot of the key just read
  std::string error_;
  std::size_t error_position_ = 0;
};

// The parser takes a NUL byte for the end of the text; a raw NUL is never JSON.
std::string nul_byte_error(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const auto line_start = before.rfind('\n');
  const auto column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return fmt::format("parse error at line {}, column {}: syntax error - a NUL byte is not allowed", line, column);
}

template <typename J>
Result<J> parse_with(std::string_view text, const Options& options) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::unexpected(std::string("a byte-order mark is not allowed"));
  }
  StrictHandler<J> handler(options.max_depth);
  bool ok = false;
  try {
    ok = J::sax_parse(text.begin(), text.end(), &handler, nlohmann::detail::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // An error found before the NUL byte is the first one; at or after it, the NUL is.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos && (ok || handler.error_position() > nul)) {
    return std::unexpected(nul_byte_error(text, nul));
  }
  if (!ok) {
    return std::unexpected(handler.error().empty() ? std::string("invalid JSON") : handler.error());
  }
  return handler.take_root();
}

}  // namespace

Result<nlohmann::json> parse_strict(std::string_view text, const Options& options) {
  return parse_with<nlohmann::json>(text, options);
}

Result<nlohmann::ordered_json> parse_strict_ordered(std::string_view text, const Options& options) {
  return parse_with<nlohmann::ordered_json>(text, options);
}

Result<nlohmann::json> parse_refusing_repeats(const std::string& text, const RepeatRule& refused) {
  using J = nlohmann::json;
  std::vector<std::string> path;                      // keys down to the innermost open container
  std::vector<std::unordered_set<std::string>> seen;  // per open container (arrays keep none)
  std::vector<bool> is_object;
  std::string key;
  std::string duplicate;
  J::parser_callback_t callback = [&](int, J::parse_event_t event, J& parsed) {
    switch (event) {
      case J::parse_event_t::object_start:
      case J::parse_event_t::array_start:
        if (!is_object.empty()) path.push_back(is_object.back() ? key : "[]");
        is_object.push_back(event == J::parse_event_t::object_start);
        seen.emplace_back();
        break;
      case J::parse_event_t::object_end:
      case J::parse_event_t::array_end:
        is_object.pop_back();
        seen.pop_back();
        if (!path.empty() && !is_object.empty()) path.pop_back();
        break;
      case J::parse_event_t::key:
        key = parsed.get<std::string>();
        if (duplicate.empty() && !seen.back().insert(key).second && refused(path, key)) duplicate = key;
        break;
      case J::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    J value = J::parse(text, callback, true, false);
    if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
    return value;
  } catch (const J::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace velquor::json
