#pragma once
// Base64 with the standard alphabet ("+" and "/") and "=" padding. Decoding is strict:
// the length must be a multiple of four, padding must be canonical, white space and line
// breaks are errors, and the last symbol may carry no bits beyond the data.
#include "utils/result.hpp"
#include <string>
#include <string_view>

namespace velquor::utils {

std::string encode_base64(std::string_view bytes);

// The decoded bytes, or the fault's description ("invalid symbol at offset 4", ...).
Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace velquor::utils
