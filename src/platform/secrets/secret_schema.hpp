#pragma once
// The libsecret schema of the program's entries: name "cn.velquor.Secret", string
// attributes "service" and "key". Exposed for code and tests that talk to libsecret
// directly; everything else uses secrets.hpp.
#include <libsecret/secret.h>

namespace velquor::platform::secrets {

const SecretSchema* secret_schema();

}  // namespace velquor::platform::secrets
