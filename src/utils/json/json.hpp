#pragma once
// Strict JSON for stored records and engine lines.
//
//   parse_strict / parse_strict_ordered   one JSON text -> a value, refusing repeated keys,
//                                         a byte-order mark, deep nesting and trailing text
//   decode.hpp                            typed reads of members and values that refuse
//                                         wrong kinds (1.5 is no integer, -1 is no u64)
//   compact_writer.hpp                    the compact form, byte for byte: sorted keys for
//                                         nlohmann::json, declared order for ordered_json
//   json_equal                            equality that keeps integers and floats apart
//
// Nothing here throws; failures are values with a readable text.
#include "utils/json/compact_writer.hpp"
#include "utils/json/decode.hpp"
#include "utils/json/equal.hpp"
#include "utils/json/strict_reader.hpp"
