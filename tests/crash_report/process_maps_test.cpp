// The memory map of a crashed process: which mappings are modules, and how far a thread's
// stack is kept.
#include <gtest/gtest.h>

#include "crash_report/process_maps.hpp"
#include "crash_report/process_snapshot.hpp"

namespace velquor::crash_report {
namespace {

// Feeds one made-up map in the layout of /proc/<pid>/maps to both tests, so changing a line here
// shifts the indexes, module sizes and stack bounds they expect. The text goes through parse_maps,
// and its result goes to mapped_files in one test and to stack_extent in the other. No live
// process is read.
constexpr const char* kMaps =
    "55d0c0a00000-55d0c0a10000 r--p 00000000 08:01 100 /usr/bin/prog\n"
    "55d0c0a10000-55d0c0a50000 r-xp 00010000 08:01 100 /usr/bin/prog\n"
    "55d0c0a50000-55d0c0a60000 rw-p 00050000 08:01 100 /usr/bin/prog\n"
    "55d0c1000000-55d0c1021000 rw-p 00000000 00:00 0 [heap]\n"
    "7f0000000000-7f0000001000 r--p 00001000 08:01 200 /usr/lib/late.so\n"  // first seen past its start
    "7f0000100000-7f0000180000 r-xp 00000000 08:01 300 /usr/lib/libc.so.6\n"
    "7f0000180000-7f0000190000 rw-p 00000000 00:00 0 \n"
    "7f0000190000-7f00001a0000 r--p 00090000 08:01 300 /usr/lib/libc.so.6\n"
    "7f0000200000-7f0000201000 r--p 00000000 08:01 400 /tmp/gone.so (deleted)\n"
    "7f0000300000-7f0000301000 r-xp 00000000 00:00 0 [vdso]\n"
    "garbage line\n"
    "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0 [stack]\n";

TEST(ProcessMaps, ModulesAreFilesMappedFromTheirStartWithTheirWholeExtent) {
  const auto maps = parse_maps(kMaps);
  ASSERT_EQ(maps.size(), 11u);  // the garbage line is left out
  EXPECT_EQ(maps[0].permissions, "r--p");
  EXPECT_EQ(maps[6].path, "");
  EXPECT_EQ(maps[8].path, "/tmp/gone.so (deleted)");

  // Only two paths qualify: late.so begins at offset 0x1000, gone.so is marked deleted, and the
  // heap, vdso, stack and unnamed mappings have no file behind them.
  const auto modules = mapped_files(maps);
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].path, "/usr/bin/prog");
  EXPECT_EQ(modules[0].base, 0x55d0c0a00000u);
  EXPECT_EQ(modules[0].size, 0x60000u);
  EXPECT_EQ(modules[1].path, "/usr/lib/libc.so.6");
  EXPECT_EQ(modules[1].base, 0x7f0000100000u);
  // 0x7f00001a0000 - 0x7f0000100000 = 0xa0000.
  EXPECT_EQ(modules[1].size, 0xa0000u);  // across the anonymous gap to its last mapping
}

TEST(ProcessMaps, StackExtentStartsBelowTheRedZoneAndStaysInItsMapping) {
  const auto maps = parse_maps(kMaps);
  struct Case {
    const char* what;
    std::uint64_t sp, start, size;
  };
  // The stack mapping ends at 0x7ffd00021000, so from 0x7ffd00020000 there remain 0x1000 bytes
  // plus the 128 below the pointer. At 0x7ffd00000010 those 128 bytes would reach under the
  // mapping, so the start is held at its first byte. An unmapped pointer comes back unchanged with
  // size 0.
  const Case cases[] = {
      {"deep in the stack", 0x7ffd00001000, 0x7ffd00001000 - 128, kStackBytes},
      {"near its end", 0x7ffd00020000, 0x7ffd00020000 - 128, 0x1000 + 128},
      {"at its very start", 0x7ffd00000010, 0x7ffd00000000, kStackBytes},
      {"outside any mapping", 0x10, 0x10, 0},
  };
  for (const auto& c : cases) {
    const auto [start, size] = stack_extent(maps, c.sp);
    EXPECT_EQ(start, c.start) << c.what;
    EXPECT_EQ(size, c.size) << c.what;
  }
}

}  // namespace
}  // namespace velquor::crash_report
