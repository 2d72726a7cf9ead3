// Detached jobs that throw end with a log line; the program and the pools go on.
#include "runtime/job_boundary.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

#include "runtime/task_pool.hpp"
#include "support/temp_dir.hpp"
#include "utils/log.hpp"

namespace velquor::runtime {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(JobBoundary, ThrowingJobsAreLoggedAndThePoolKeepsServing) {
  testing::TempDir dir{"job-boundary"};
  log::open_file({.directory = dir.path(), .file_name = "jobs.log"});
  {
    TaskPool pool("test-pool", 2);
    for (int i = 0; i < 10; ++i) pool.spawn([] { throw std::runtime_error("bad input"); });
    pool.spawn([] { throw 7; });
    std::promise<int> done;
    pool.spawn([&] { done.set_value(42); });
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 42);
  }  // the pool's destructor waits for its threads

  // A thread of its own: the line is its only trace, so wait for it.
  spawn_thread("test-thread", [] { throw std::logic_error("relay lost its state"); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string text;
  while ((text = read_file(dir.path() / "jobs.log")).find("job test-thread failed") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  log::close_file();

  EXPECT_NE(text.find("[ERROR][velquor::runtime] job test-pool failed: bad input"), std::string::npos) << text;
  EXPECT_NE(text.find("job test-pool failed: unknown exception"), std::string::npos) << text;
  EXPECT_NE(text.find("job test-thread failed: relay lost its state"), std::string::npos) << text;
}

}  // namespace
}  // namespace velquor::runtime
