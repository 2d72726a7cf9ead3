#include "morvanta/long_line_cut.hpp"

#include <nlohmann/json.hpp>

namespace velquor::morvanta {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A \uDC00..\uDFFF escape begins at `at`: the second half of a pair, which cannot begin a string.
bool low_surrogate_at(std::string_view text, std::size_t at) {
  if (text.size() < at + 4 || text[at] != '\\' || text[at + 1] != 'u') return false;
  const char a = text[at + 2], b = text[at + 3];
  return (a == 'd' || a == 'D') && ((b >= 'c' && b <= 'f') || (b >= 'C' && b <= 'F'));
}

}  // namespace

std::string cut_string_note(std::size_t left_out) {
  return "[内容过长，已省略前 " + std::to_string(left_out) + " 字节]\n";
}

void LongLineCut::give_up() {
  too_long_ = true;
  copy_.clear();
  copy_.shrink_to_fit();
}

void LongLineCut::trim(std::size_t keep) {
  const std::string_view text(copy_);
  if (text.size() - string_start_ <= keep) return;
  const std::size_t target = text.size() - keep;
  // string_start_ is a point where no escape is open; follow the escapes from there.
  bool backslash = false;
  int hex_left = 0;
  std::size_t at = string_start_;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (at >= target && !backslash && hex_left == 0 && !is_continuation(c) && !low_surrogate_at(text, at)) break;
    if (hex_left > 0) {
      --hex_left;
    } else if (backslash) {
      backslash = false;
      if (c == 'u') hex_left = 4;
    } else if (c == '\\') {
      backslash = true;
    }
  }
  if (at >= text.size()) return;  // no point to cut at yet: the next piece brings one
  left_out_ += at - string_start_;
  copy_.erase(string_start_, at - string_start_);
}

void LongLineCut::close_string() {
  trim(kKeptStringBytes);
  if (left_out_ > 0) {
    // The note as the inside of a JSON string: its line break escaped.
    const std::string note = nlohmann::json(cut_string_note(left_out_)).dump();
    copy_.insert(string_start_, note, 1, note.size() - 2);
  }
  left_out_ = 0;
}

void LongLineCut::feed(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && !too_long_) {
    if (!in_string_) {
      const auto quote = bytes.find('"', at);
      const auto run = bytes.substr(at, quote == std::string_view::npos ? std::string_view::npos : quote - at);
      copy_.append(run);
      at += run.size();
      if (copy_.size() > kMaxCutLineBytes) return give_up();
      if (quote == std::string_view::npos) return;
      copy_.push_back('"');
      ++at;
      in_string_ = true;
      string_start_ = copy_.size();
      continue;
    }
    if (backslash_ || hex_left_ > 0) {
      const char c = bytes[at++];
      copy_.push_back(c);
      if (hex_left_ > 0) {
        hex_left_ = is_hex(c) ? hex_left_ - 1 : 0;
      } else {
        backslash_ = false;
        if (c == 'u') hex_left_ = 4;
      }
      continue;
    }
    // The plain run of a string up to its next escape or its end, appended at once.
    std::size_t stop = at;
    while (stop < bytes.size() && bytes[stop] != '"' && bytes[stop] != '\\') ++stop;
    copy_.append(bytes.substr(at, stop - at));
    at = stop;
    if (copy_.size() - string_start_ > 2 * kKeptStringBytes) trim(kKeptStringBytes);
    if (at == bytes.size()) return;
    if (bytes[at] == '\\') {
      backslash_ = true;
      copy_.push_back('\\');
    } else {
      close_string();
      copy_.push_back('"');
      in_string_ = false;
      if (copy_.size() > kMaxCutLineBytes) return give_up();
    }
    ++at;
  }
}

std::optional<std::string> LongLineCut::take() {
  std::optional<std::string> out;
  if (!too_long_) {
    // A line that ends inside a string is not JSON; its copy fails to parse like the line would.
    out = std::move(copy_);
  }
  *this = LongLineCut{};
  return out;
}

}  // namespace velquor::morvanta
