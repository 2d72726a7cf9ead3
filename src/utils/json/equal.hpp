#pragma once
// Equality of JSON values that keeps number kinds apart (nlohmann's operator== says
// 1 == 1.0). Integers compare by their value whether held signed or unsigned (5 built in
// code equals a parsed 5); floats compare with floats; an integer never equals a float.
// Objects are equal when they hold the same keys with equal values (order does not
// matter), arrays when their elements are equal in order.
#include <nlohmann/json.hpp>

namespace velquor::json {

bool json_equal(const nlohmann::json& a, const nlohmann::json& b);
bool json_equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);

}  // namespace velquor::json
