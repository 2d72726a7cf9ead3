#include "run.hpp"

namespace velquor {
int run(int, char**) { return 0; }
}  // namespace velquor
