#include "run.hpp"

int main(int argc, char** argv) { return velquor::run(argc, argv); }
