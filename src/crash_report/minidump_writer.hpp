#pragma once
// The minidump file of a process snapshot: header, stream directory and the streams
// SystemInfo (AMD64, Linux), ThreadList, Exception, ModuleList (build ids in ELF CodeView
// records), MemoryList, MiscInfo (process id) and the Linux text streams (maps, status,
// command line, auxiliary vector). Debuggers that read minidumps load it with the
// program's binaries.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "crash_report/process_snapshot.hpp"

namespace velquor::crash_report {

// Stream types of the format (and the Linux extensions the debuggers read).
enum StreamType : std::uint32_t {
  kThreadListStream = 3,
  kModuleListStream = 4,
  kMemoryListStream = 5,
  kExceptionStream = 6,
  kSystemInfoStream = 7,
  kMiscInfoStream = 15,
  kLinuxProcStatus = 0x47670004,
  kLinuxCmdLine = 0x47670006,
  kLinuxAuxv = 0x47670008,
  kLinuxMaps = 0x47670009,
};

struct SystemFacts {
  std::string os_description;  // uname: "Linux 6.1.0 #1 SMP ... x86_64"
  std::uint32_t major = 0, minor = 0, build = 0;
  std::uint8_t processors = 1;
  std::uint32_t time = 0;  // seconds since 1970
};

SystemFacts this_system();

std::vector<std::uint8_t> build_minidump(const ProcessSnapshot& snapshot, const SystemFacts& system);

// Writes the bytes as a new file "<random id>.dmp" (mode 0600, never over an existing file
// or through a link) in `dir`, which is created private (0700) when missing.
Result<std::filesystem::path> write_dump_file(const std::filesystem::path& dir, const std::vector<std::uint8_t>& bytes);

}  // namespace velquor::crash_report
