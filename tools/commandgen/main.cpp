// velquor_commandgen --write <file> | --check <file>
// Writes the page's command contract, or checks that the file holds exactly what the
// command table gives (exit code 1 when it does not).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "render.hpp"

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? argv[1] : "";
  if (mode != "--write" && mode != "--check") {
    std::fprintf(stderr, "usage: velquor_commandgen --write|--check <file>\n");
    return 2;
  }
  const std::string path = argv[2];
  auto contract = velquor::commandgen::render_contract(velquor::router::command_table());
  if (!contract) {
    std::fprintf(stderr, "velquor_commandgen: %s\n", contract.error().c_str());
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string current{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (current == *contract) return 0;
  if (mode == "--check") {
    std::fprintf(stderr,
                 "%s does not match the command table; run: cmake --build <build dir> --target "
                 "refresh_command_contract\n",
                 path.c_str());
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *contract;
  out.close();
  if (!out) {
    std::fprintf(stderr, "velquor_commandgen: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
