#pragma once
// Building blocks shared by the record readers and writers (experts/records.cpp,
// expert_history/history.cpp): nested records, lists of records, optional members and
// whole-text parsing, with the error texts of decode.hpp.
//
// A record type R is written by an overload `write(CompactWriter&, const R&)` found by
// argument-dependent lookup in R's own namespace.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "utils/json/compact_writer.hpp"
#include "utils/json/decode.hpp"
#include "utils/json/strict_reader.hpp"

// Unwraps a member read, returning its error from the enclosing function.
#define VELQUOR_TRY_ASSIGN(target, expr)                 \
  do {                                                   \
    auto tried_ = (expr);                                \
    if (!tried_) return std::unexpected(tried_.error()); \
    target = std::move(*tried_);                         \
  } while (0)

namespace velquor::json {

// The compact text of one record.
template <typename R>
Result<std::string> compact_record(const R& record) {
  CompactWriter out;
  write(out, record);
  return std::move(out).finish();
}

inline void write_string_list(CompactWriter& out, const std::vector<std::string>& list) {
  out.begin_array();
  for (const auto& s : list) out.string(s);
  out.end_array();
}

inline void write_optional(CompactWriter& out, const std::optional<std::string>& value) {
  if (value) {
    out.string(*value);
  } else {
    out.null();
  }
}

// A present record through its writer, an absent one as null.
template <typename R>
void write_optional(CompactWriter& out, const std::optional<R>& value) {
  if (value) {
    write(out, *value);
  } else {
    out.null();
  }
}

// A required list member whose elements are read by `read`.
template <typename T, typename Read>
Result<std::vector<T>> required_list(const nlohmann::json& object, std::string_view key, Read read) {
  const nlohmann::json* list = nullptr;
  VELQUOR_TRY_ASSIGN(list, required_member(object, key));
  if (!list->is_array()) return std::unexpected(at_field(invalid_type(*list, "a sequence"), key));
  std::vector<T> out;
  out.reserve(list->size());
  for (const auto& element : *list) {
    auto item = read(element);
    if (!item) return std::unexpected(at_field(item.error(), key));
    out.push_back(std::move(*item));
  }
  return out;
}

// An optional record member: absent or null gives none.
template <typename Read>
auto optional_record(const nlohmann::json& object, std::string_view key, Read read)
    -> Result<std::optional<typename decltype(read(object))::value_type>> {
  const nlohmann::json* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto item = read(*v);
  if (!item) return std::unexpected(at_field(item.error(), key));
  return std::optional(std::move(*item));
}

// A required record member: absent or null is refused.
template <typename Read>
auto required_record(const nlohmann::json& object, std::string_view key, Read read) -> decltype(read(object)) {
  const nlohmann::json* v = nullptr;
  VELQUOR_TRY_ASSIGN(v, required_member(object, key));
  if (v->is_null()) return std::unexpected(at_field(std::string("invalid type: null, expected a record"), key));
  auto item = read(*v);
  if (!item) return std::unexpected(at_field(item.error(), key));
  return item;
}

// The whole text through the strict reader, then the record reader.
template <typename Read>
auto parse_record(std::string_view text, Read read) -> decltype(read(std::declval<const nlohmann::json&>())) {
  auto value = TRY(parse_strict(text));
  return read(value);
}

}  // namespace velquor::json
