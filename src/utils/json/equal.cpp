/*
 * Compares two JSON trees by walking them together from the top and stopping at the first
 * difference. Both public overloads run the same template. At each pair integers are settled
 * first, then differing types are refused, and only then do arrays and objects recurse.
 */
#include "utils/json/equal.hpp"

#include <cstdint>

namespace velquor::json {
namespace {

template <typename J>
bool integers_equal(const J& a, const J& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned()) {
    return a.template get<std::uint64_t>() == b.template get<std::uint64_t>();
  }
  if (!a.is_number_unsigned() && !b.is_number_unsigned()) {
    return a.template get<std::int64_t>() == b.template get<std::int64_t>();
  }
  // One signed, one unsigned: equal only when the signed one is not negative.
  const J& s = a.is_number_unsigned() ? b : a;
  const J& u = a.is_number_unsigned() ? a : b;
  const auto sv = s.template get<std::int64_t>();
  // The sign test must come first: cast to unsigned, -1 would become 18446744073709551615 and
  // match that value.
  return sv >= 0 && static_cast<std::uint64_t>(sv) == u.template get<std::uint64_t>();
}

template <typename J>
bool equal(const J& a, const J& b) {
  const bool a_int = a.is_number_integer();  // signed or unsigned
  const bool b_int = b.is_number_integer();
  // Runs before the type test because a signed 5 and an unsigned 5 have different type() values.
  if (a_int || b_int) return a_int && b_int && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case J::value_t::number_float:
      return a.template get<double>() == b.template get<double>();
    case J::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!equal(a[i], b[i])) return false;
      }
      return true;
    }
    case J::value_t::object: {
      if (a.size() != b.size()) return false;
      // With equal sizes and unique keys, finding each key of a in b is enough; b cannot hold an
      // extra one.
      for (const auto& [k, v] : a.items()) {
        const auto it = b.find(k);
        if (it == b.end() || !equal(v, *it)) return false;
      }
      return true;
    }
    default:
      return a == b;  // null, boolean, string, binary
  }
}

}  // namespace

bool json_equal(const nlohmann::json& a, const nlohmann::json& b) { return equal(a, b); }
bool json_equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) { return equal(a, b); }

}  // namespace velquor::json
