#pragma once
// The engine access key, read from the stored login record at each engine start.
#include <functional>
#include <optional>
#include <string>

#include "utils/result.hpp"

namespace velquor::commands::morvanta {

// The stored login record's text: none when no record is stored; an error text when the
// store cannot be read.
using LoginRecordReader = std::function<Result<std::optional<std::string>>()>;

// Reads the record under "auth.token" of the secret service "cn.velquor.secret".
Result<std::optional<std::string>> read_stored_login_record();

// The record's `sdk_access_key`, trimmed; none for a read error, a missing record, a record
// that does not parse, an absent key or a key that is blank. Never logs the key.
std::optional<std::string> read_engine_access_key(const LoginRecordReader& reader);

}  // namespace velquor::commands::morvanta
