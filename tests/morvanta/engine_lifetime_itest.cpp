// The engine lives as long as the program and never longer: it keeps running after the
// worker thread that started it has ended, and it ends, with everything in its process
// group, when the program is killed in the middle of a turn.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "morvanta/ignore_sigpipe.hpp"
#include "morvanta/engine_harness.hpp"

extern char** environ;

namespace velquor::morvanta {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReportVariable = "VELQUOR_TEST_KILLED_PROGRAM_REPORT";

class EngineLifetime : public testing::EngineFixture {};

TEST_F(EngineLifetime, TheEngineOutlivesTheThreadThatStartedIt) {
  std::shared_ptr<MorvantaClient> client;
  std::thread([&] { client = start(); }).join();
  ASSERT_TRUE(client);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(client->engine_process()->has_exited());
  EXPECT_TRUE(client->send_request("getUserAgent", std::nullopt, 5000ms));
}

// Not a test of its own: the program side of the next test, run in a process of its own
// (with --gtest_also_run_disabled_tests). It starts an engine, begins a long turn, starts a
// command with a child of its own, reports the process ids and waits to be killed.
TEST_F(EngineLifetime, DISABLED_ProgramKilledDuringATurn) {
  const char* report = std::getenv(kReportVariable);
  if (report == nullptr) GTEST_SKIP();
  auto client = start();
  ASSERT_TRUE(client);
  auto conversation = open_conversation(*client);
  auto events = client->subscribe_events_lossless();
  ASSERT_TRUE(
      client->send_request("sendUserTurn", send_user_turn_params_to_value(turn_params(conversation, "[[slow 60]]"))));
  bool streaming = false;
  while (!streaming) {
    auto got = events.recv_until(Clock::now() + 20s);
    ASSERT_EQ(got.status, runtime::RecvStatus::Value);
    streaming = got.value->msg.value("type", "") == "agent_message_content_delta";
  }
  ChildProcess::Options options;
  options.argv = {"/bin/sh", "-c", "sleep 600 & echo $!; wait"};
  auto command = ChildProcess::start(options);
  ASSERT_TRUE(command);
  std::string grandchild;
  char c;
  while (::read(command->stdout_fd.get(), &c, 1) == 1 && c != '\n') grandchild.push_back(c);
  std::ofstream(std::string(report) + ".tmp")
      << client->engine_process()->pid() << " " << command->child->pid() << " " << grandchild << "\n";
  std::filesystem::rename(std::string(report) + ".tmp", report);
  std::this_thread::sleep_for(600s);
}

// Reaps `pid` (a child of ours once its parent is gone) within `limit`.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(EngineLifetimeOfTheProgram, EngineAndItsGroupEndWhenTheProgramIsKilledDuringATurn) {
  // Orphans of the killed program become our children, so their end can be seen.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  velquor::testing::TempDir dir;
  const auto report = dir / "pids";
  const std::string variable = std::string(kReportVariable) + "=" + report.string();
  std::vector<std::string> env_entries;
  for (char** e = environ; e && *e; ++e) env_entries.emplace_back(*e);
  env_entries.push_back(variable);
  std::vector<char*> envp;
  for (auto& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=EngineLifetime.DISABLED_ProgramKilledDuringATurn";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
  pid_t program = -1;
  ASSERT_EQ(::posix_spawn(&program, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  const auto deadline = Clock::now() + 60s;
  while (!std::filesystem::exists(report) && Clock::now() < deadline) {
    if (::waitpid(program, nullptr, WNOHANG) == program) break;  // the program failed on its own
    std::this_thread::sleep_for(20ms);
  }
  pid_t engine = -1, command = -1, grandchild = -1;
  std::ifstream(report) >> engine >> command >> grandchild;
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  ASSERT_GT(engine, 0) << "the program never reported its engine";
  ASSERT_GT(grandchild, 0);

  EXPECT_TRUE(ends_within(engine, 10s)) << "the engine outlived the program";
  EXPECT_TRUE(ends_within(command, 10s)) << "a child process outlived the program";
  EXPECT_TRUE(ends_within(grandchild, 10s)) << "a member of a child's group outlived the program";

  // Clean up whatever is left, then stop adopting orphans.
  for (pid_t pid : {engine, command, grandchild}) {
    if (::kill(pid, 0) == 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::this_thread::sleep_for(200ms);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace velquor::morvanta
