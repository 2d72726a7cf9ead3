#pragma once

namespace velquor {

// The program: start-up, the event loop and the exit path. Returns the exit code.
int run(int argc, char** argv);

}  // namespace velquor
