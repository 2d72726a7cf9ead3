#pragma once
// An engine line too long to keep whole, kept in a form that can still be read: the output
// reader feeds it here piece by piece, and a copy is kept in which every string longer than
// kKeptStringBytes is cut to its last kKeptStringBytes bytes (the end of a command's output is
// what tells how it went), behind a note of how much was left out. The copy is valid JSON
// whenever the line is. A line whose copy still grows past kMaxCutLineBytes (many short
// members rather than a few long ones) keeps no copy.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::morvanta {

class LongLineCut {
 public:
  // About what the page shows of a command's output.
  static constexpr std::size_t kKeptStringBytes = 64 * 1024;
  static constexpr std::size_t kMaxCutLineBytes = 4 * 1024 * 1024;

  void feed(std::string_view bytes);
  // The copy of everything fed; none when it grew past kMaxCutLineBytes. Leaves the cut empty.
  std::optional<std::string> take();

 private:
  // Drops the front of the string being read down to about kKeptStringBytes, at a point where
  // the rest still reads as a string (not inside an escape or a character).
  void trim(std::size_t keep);
  void close_string();
  void give_up();

  std::string copy_;
  bool in_string_ = false;
  bool backslash_ = false;
  int hex_left_ = 0;              // hex digits of a \u escape still to come
  std::size_t string_start_ = 0;  // where the string being read begins in copy_
  std::size_t left_out_ = 0;      // bytes of it left out so far
  bool too_long_ = false;
};

// The note in front of a string cut to its end: "[内容过长，已省略前 N 字节]" and a line break.
std::string cut_string_note(std::size_t left_out);

}  // namespace velquor::morvanta
