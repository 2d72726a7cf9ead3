/*
 * Runs the engine's config file through its whole life in a private HOME: creating the default,
 * rewriting single settings, reading them back, preparing it at start, and changing it from
 * several threads. The file is handled line by line rather than as parsed TOML, so the tests
 * compare whole file contents, down to line endings. Writers return a result with an error text,
 * readers an empty optional when there is nothing to read, and the start-time operations only log.
 * Nearly all paths derive from HOME, so the fixture must set it before any of these functions run.
 */
#include "velquor_config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "velquor_config/builtin_skill.hpp"
#include "velquor_config/paths.hpp"

namespace velquor::velquor_config {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// The whole default file, spelled out here so that any change to the generated text is noticed.
// Other tests depend on its pieces: the rewrite table searches it for the auto_start and token
// lines, and the concurrency test looks for its heading and its wire_api line.
const std::string kDefault =
    "# Velquor 默认配置\n"
    "model = \"wrenfold1.0\"\n"
    "model_provider = \"nesterad\"\n"
    "\n"
    "thinking_enabled = true\n"
    "thinking_budget_tokens = 10000\n"
    "show_thinking = true\n"
    "show_raw_agent_reasoning = true\n"
    "\n"
    "[settings]\n"
    "auto_start = true\n"
    "quick_wake_shortcut = \"Alt+A\"\n"
    "\n"
    "[features]\n"
    "skills = true\n"
    "\n"
    "[model_providers.nesterad]\n"
    "name = \"nesterad\"\n"
    "wire_api = \"messages\"\n"
    "experimental_bearer_token = \"\"\n";

// A private profile folder per test.
class ConfigFileTest : public ::testing::Test {
 protected:
  // Declared before env_, which takes its path: members are built in this order and destroyed in
  // reverse, so the folder outlives the variable that points to it.
  TempDir home_{"velquor-home"};
  ScopedEnv env_{"HOME", home_.path().c_str()};

  // Dereferences without a check, so it may only be called while HOME is set.
  fs::path config() const { return *engine_config_path(); }

  // Makes the folders as needed and replaces the whole file. The stream is a temporary, closed at
  // the end of the statement, so the text is on disk when this returns. A file that already exists
  // keeps its mode.
  void put(const std::string& text) {
    fs::create_directories(config().parent_path());
    std::ofstream(config(), std::ios::binary) << text;
  }
  // Tells a missing file (no value) from an empty one (an empty string).
  std::optional<std::string> content() const {
    std::ifstream in(config(), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  unsigned mode() const {
    struct stat st {};
    EXPECT_EQ(::stat(config().c_str(), &st), 0);
    // Keeps the permission bits and drops the file type, so the result compares directly with
    // 0600.
    return st.st_mode & 0777;
  }
};

TEST_F(ConfigFileTest, PathsFollowTheProfileFolder) {
  EXPECT_EQ(*app_data_dir(), home_.path() / ".velquor");
  EXPECT_EQ(*engine_home_dir(), home_.path() / ".velquor/.morvanta");
  EXPECT_EQ(config(), home_.path() / ".velquor/.morvanta/config.toml");
  // Hides HOME for the rest of the test. Without it the path functions give no value, writers name
  // the cause, and readers answer as if nothing were configured.
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_FALSE(app_data_dir());
  EXPECT_FALSE(engine_config_path());
  EXPECT_EQ(write_default_config().error(), "Could not determine home directory");
  EXPECT_EQ(write_auto_start(true).error(), "Could not determine home directory");
  EXPECT_FALSE(read_auto_start());
  EXPECT_FALSE(read_configured_model());
}

TEST_F(ConfigFileTest, DefaultFileIsWrittenOnceWithItsExactTextAndPrivateModes) {
  // The value tells whether a file was written: true for a new one, false further down where an
  // existing file is left as it is.
  EXPECT_EQ(write_default_config(), true);
  EXPECT_EQ(content(), kDefault);
  EXPECT_EQ(default_config_text("wrenfold1.0"), kDefault);
  EXPECT_EQ(mode(), 0600u);
  struct stat st {};
  ASSERT_EQ(::stat(engine_home_dir()->c_str(), &st), 0);
  // The folder is private as well, not only the file in it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  put("model = \"other\"\n");
  EXPECT_EQ(write_default_config(), false);
  EXPECT_EQ(content(), "model = \"other\"\n");
}

TEST_F(ConfigFileTest, DefaultFileErrorsNameTheStep) {
  // The application folder's place is taken by a file: the engine folder cannot be created.
  std::ofstream(home_.path() / ".velquor") << "x";
  auto made = write_default_config();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Failed to create velquor config directory: File exists (os error 17)");
  // With no config to change, the setter first has to create the default, so it fails at the same
  // step and passes the message on.
  EXPECT_EQ(write_quick_wake_shortcut("x").error(), made.error());
  // The engine folder is a file: it exists, but the file cannot be written inside it.
  fs::remove(home_.path() / ".velquor");
  fs::create_directories(home_.path() / ".velquor");
  std::ofstream(home_.path() / ".velquor/.morvanta") << "x";
  made = write_default_config();
  ASSERT_FALSE(made);
  // Something of the folder's name exists now, so the failure moves on to the writing step and the
  // message changes with it.
  EXPECT_EQ(made.error(), "Failed to write default velquor config: Not a directory (os error 20)");
}

// One operation applied to a file: the bytes it leaves.
struct RewriteCase {
  const char* name;
  std::optional<std::string> before;  // none: no file
  // One type for both plain functions such as reset_config_model and the lambdas that carry an
  // argument.
  std::function<void()> operation;
  std::string after;
};

TEST_F(ConfigFileTest, RewritesFollowTheLineRules) {
  // Each of these three takes the argument now and returns a call for later. The inner lambda must
  // copy the argument, because the parameter is gone by the time the table runs it. A failed
  // ASSERT_TRUE leaves only the lambda; the loop then still compares the file.
  auto auto_start = [](bool v) { return [v] { ASSERT_TRUE(write_auto_start(v)); }; };
  auto shortcut = [](std::string s) { return [s] { ASSERT_TRUE(write_quick_wake_shortcut(s)); }; };
  auto api_key = [](std::string s) { return [s] { ASSERT_TRUE(write_api_key(s)); }; };
  // Matching goes by line, not by table: a model or auto_start line under [x] is rewritten too. A
  // reset keeps the file's final line feed or its absence, whereas the other writers drop it,
  // except when they append a new [settings] at the end. That is why the default loses its last
  // character in two of the expected texts. The lengths 17 and 30 are those of "auto_start = true"
  // and of the token line with its empty quotes.
  const RewriteCase cases[] = {
      {"model line indented, no blanks, other model", "  model=\"other\"\nmodel_provider = \"nesterad\"\n",
       reset_config_model, "model = \"wrenfold1.0\"\nmodel_provider = \"nesterad\"\n"},
      {"no model line: inserted first", "a = 1\nmodel_provider = \"n\"\n", reset_config_model,
       "model = \"wrenfold1.0\"\na = 1\nmodel_provider = \"n\"\n"},
      {"a bare model line is not a model line", "model\n", reset_config_model, "model = \"wrenfold1.0\"\nmodel\n"},
      {"reset keeps a missing final line feed", "model = \"x\"", reset_config_model, "model = \"wrenfold1.0\""},
      {"reset turns CRLF into LF", "model = \"x\"\r\nb = 2\r\n", reset_config_model,
       "model = \"wrenfold1.0\"\nb = 2\n"},
      {"every model line is reset", "model = \"a\"\n[x]\nmodel = \"b\"\n", reset_config_model,
       "model = \"wrenfold1.0\"\n[x]\nmodel = \"wrenfold1.0\"\n"},
      {"an equal model line is not rewritten (CRLF stays)", "  model = \"wrenfold1.0\"  \r\nb = 1\r\n",
       reset_config_model, "  model = \"wrenfold1.0\"  \r\nb = 1\r\n"},
      {"reset on no file writes the default", std::nullopt, reset_config_model, kDefault},
      {"setting before the first table when [settings] is missing", "model = \"m\"\n\n[features]\nskills = true\n",
       auto_start(false), "model = \"m\"\n\n[settings]\nauto_start = false\n\n[features]\nskills = true"},
      {"setting appended when there is no table", "a = 1\n", auto_start(false),
       "a = 1\n[settings]\nauto_start = false\n"},
      {"setting under an existing [settings]", " [settings] \nquick_wake_shortcut = \"Alt+A\"\n[x]\n", auto_start(true),
       " [settings] \nauto_start = true\nquick_wake_shortcut = \"Alt+A\"\n[x]"},
      {"every setting line is rewritten", "auto_start = true\n[x]\n  auto_start=false\r\n", auto_start(true),
       "auto_start = true\n[x]\nauto_start = true"},
      {"setting on no file starts from the default", std::nullopt, auto_start(false),
       kDefault.substr(0, kDefault.size() - 1).replace(kDefault.find("auto_start = true"), 17, "auto_start = false")},
      {"shortcut replaced", "[settings]\nquick_wake_shortcut = \"Alt+A\"\n", shortcut("Ctrl+Shift+K"),
       "[settings]\nquick_wake_shortcut = \"Ctrl+Shift+K\""},
      {"shortcut with a quote is escaped", "[settings]\n", shortcut("Ctrl+\""),
       "[settings]\nquick_wake_shortcut = \"Ctrl+\\\"\""},
      {"a line break cannot add lines", "[settings]\n", shortcut("A\"\n[model_providers.x]\nk = \"v"),
       "[settings]\nquick_wake_shortcut = \"A\\\"\\n[model_providers.x]\\nk = \\\"v\""},
      {"api key on no file fills the default's empty key", std::nullopt, api_key("sk-1"),
       kDefault.substr(0, kDefault.size() - 1)
           .replace(kDefault.find("experimental_bearer_token = \"\""), 30, "experimental_bearer_token = \"sk-1\"")},
      {"api key lines are found by prefix", "  experimental_bearer_token_x = 1\nexperimental_bearer_token = \"old\"\n",
       api_key("k\\\"y"), "experimental_bearer_token = \"k\\\\\\\"y\"\nexperimental_bearer_token = \"k\\\\\\\"y\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, so a case with no "before" text really meets a missing one.
    fs::remove_all(home_.path() / ".velquor");
    if (c.before) put(*c.before);
    c.operation();
    EXPECT_EQ(content(), c.after);
    // When the text stays the same, the operation need not write, and the file may keep the mode
    // that put() gave it. A changed or new file must be private.
    if (!c.before || *c.before != c.after) {
      EXPECT_EQ(mode(), 0600u);
    }
  }
}

TEST_F(ConfigFileTest, ApiKeyWithoutItsLineIsRefusedAndTheFileLeftAlone) {
  const std::string before = "model = \"m\"\n[model_providers.nesterad]\nname = \"nesterad\"\n";
  put(before);
  auto stored = write_api_key("sk-1");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), kNoApiKeyLine);
  // The missing line has to be noticed before anything is written: a rewrite of this kind would
  // drop the last line feed even with all lines unchanged.
  EXPECT_EQ(content(), before) << "not even the final line feed is lost";
}

TEST_F(ConfigFileTest, EveryRewriteLeavesTheFilePrivate) {
  // The text is chosen so that each of the four writes changes something: the model is not the
  // default, both settings are absent and the key is empty. A reset that found its line already
  // right would not write, and the mode would stay 0644.
  put("model = \"x\"\nexperimental_bearer_token = \"\"\n");
  ::chmod(config().c_str(), 0644);
  // The casts to void discard the results; this test looks only at the mode each write leaves.
  const std::function<void()> writes[] = {reset_config_model, [] { (void)write_auto_start(false); },
                                          [] { (void)write_quick_wake_shortcut("Alt+B"); },
                                          [] { (void)write_api_key("secret"); }};
  for (const auto& write : writes) {
    ::chmod(config().c_str(), 0644);
    write();
    EXPECT_EQ(mode(), 0600u);
  }
  // No temporary file is left behind.
  std::size_t entries = 0;
  // Only config.toml may be in the folder; a leftover temporary file would make the count 2.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(config().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigFileTest, SettingReaders) {
  // One file text and what the three readers find in it. An empty optional means not found, which
  // differs from false or an empty string.
  struct Case {
    std::optional<std::string> text;  // none: no file
    std::optional<bool> auto_start;
    std::optional<std::string> shortcut;
    std::optional<std::string> model;
  };
  // A line without "=" is passed over, and the first one with it decides. For auto_start only a
  // bare, lower-case true counts as true; a quoted or capitalised one is false. An empty shortcut
  // is a value, but an empty model is skipped, so the second line gives "m2". Double quotes are
  // removed and escapes resolved, while single quotes stay part of the text. One byte that is not
  // UTF-8 makes the whole file unreadable for all three readers.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {kDefault, true, "Alt+A", "wrenfold1.0"},
      {"auto_start = yes\nquick_wake_shortcut = \"\"\n", false, "", std::nullopt},
      {"auto_start = \"true\"\n", false, std::nullopt, std::nullopt},
      {"auto_start = True\n", false, std::nullopt, std::nullopt},
      {"auto_start\nauto_start = true\nauto_start = false\n", true, std::nullopt, std::nullopt},
      {"auto_start =\n", false, std::nullopt, std::nullopt},
      {"quick_wake_shortcut = \"Ctrl+=\"\n", std::nullopt, "Ctrl+=", std::nullopt},
      {"quick_wake_shortcut = \"a\\\"b\" # x\n", std::nullopt, "a\"b", std::nullopt},
      {"quick_wake_shortcut\nquick_wake_shortcut = \"\"\"K\"\"\"\n", std::nullopt, "K", std::nullopt},
      {"model = \"\"\nmodel = \"m2\"\n", std::nullopt, std::nullopt, "m2"},
      {"model_provider = \"nesterad\"\nmodel\n", std::nullopt, std::nullopt, std::nullopt},
      {"  model = \"a=b\"\r\n", std::nullopt, std::nullopt, "a=b"},
      {"model = 'x'\n", std::nullopt, std::nullopt, "'x'"},
      {"model = \"m\"\n\xff\n", std::nullopt, std::nullopt, std::nullopt},  // not UTF-8: unreadable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<no file>"));
    fs::remove_all(home_.path() / ".velquor");
    if (c.text) put(*c.text);
    EXPECT_EQ(read_auto_start(), c.auto_start);
    EXPECT_EQ(read_quick_wake_shortcut(), c.shortcut);
    EXPECT_EQ(read_configured_model(), c.model);
  }
  // A file that cannot be read at all.
  fs::remove_all(home_.path() / ".velquor");
  // Makes a folder at the file's own path, so the path exists but cannot be read as a file.
  fs::create_directories(config());
  EXPECT_FALSE(read_auto_start());
  EXPECT_FALSE(read_configured_model());
  // The writer must not take an unreadable file for a missing one and start again from the
  // default; it stops with the read error.
  auto write = write_auto_start(true);
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().starts_with("Failed to read config: ")) << write.error();
}

TEST_F(ConfigFileTest, StoredTextsReadBackExactly) {
  // Characters that matter to a line-based reader: "=", quotes, backslashes and line breaks. A
  // line break stored unescaped would split the value over two lines.
  const std::string shortcuts[] = {"Ctrl+=", "Alt+\"", "a\\b", "tab\tx", "two\nlines", "", "中文+K", "=\"=\"="};
  for (const auto& s : shortcuts) {
    // The first round finds no file and starts from the default; later rounds replace the shortcut
    // in that same file. The auto_start and model values checked below therefore come from the
    // default text.
    ASSERT_TRUE(write_quick_wake_shortcut(s));
    EXPECT_EQ(read_quick_wake_shortcut(), s);
    // Nothing else in the file changed meaning.
    EXPECT_EQ(read_auto_start(), true);
    EXPECT_EQ(read_configured_model(), "wrenfold1.0");
  }
}

TEST_F(ConfigFileTest, StartTimeOperationsAddOnlyWhatIsMissing) {
  LogCapture log;
  // One case for each step: a model to be reset, a missing auto_start to be added, and a shortcut
  // that is present though empty.
  put("model = \"custom\"\n[settings]\nquick_wake_shortcut = \"\"\n");
  prepare_engine_config();
  // The new auto_start line goes directly under [settings], and the final line feed is lost with
  // that rewrite.
  EXPECT_EQ(content(), "model = \"wrenfold1.0\"\n[settings]\nauto_start = true\nquick_wake_shortcut = \"\"");
  EXPECT_EQ(log.count("[velquor_config] Added default auto_start to config"), 1u);
  EXPECT_EQ(log.count("quick_wake_shortcut to config"), 0u);  // an empty value is a value
  EXPECT_EQ(log.count("[velquor_config] Updated config model to default: wrenfold1.0"), 1u);

  fs::remove_all(home_.path() / ".velquor");
  // Without a file, one call must leave the plain default, with nothing added or rewritten
  // afterwards.
  prepare_engine_config();
  EXPECT_EQ(content(), kDefault);
  EXPECT_EQ(log.count("[velquor_config] Created default config at ~/.velquor/.morvanta/config.toml"), 1u);
}

TEST_F(ConfigFileTest, StartTimeOperationsOnlyLogTheirFailures) {
  LogCapture log;
  fs::create_directories(config());  // config.toml is a folder
  prepare_engine_config();
  // The function returns nothing, so the log is the only trace. One line for each of the three
  // steps shows that a failed step does not keep the later ones from running.
  EXPECT_EQ(log.count("[velquor_config] Warning: Failed to read config: "), 1u);
  EXPECT_EQ(log.count("[velquor_config] Failed to add quick_wake_shortcut: Failed to read config: "), 1u);
  EXPECT_EQ(log.count("[velquor_config] Failed to add auto_start: Failed to read config: "), 1u);
}

TEST_F(ConfigFileTest, BuiltinSkillIsInstalledOnceAndNeverOverwritten) {
  install_builtin_markitdown_skill();
  // value() throws if there is no home folder, which ends the test instead of using a bad path.
  const auto skill = engine_home_dir().value() / "skills/markitdown/SKILL.md";
  std::ifstream in(skill, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), builtin_markitdown_skill());
  // A fixed size catches a change to the built-in text that the comparison above would miss, as
  // both sides of that one would change together.
  EXPECT_EQ(s.str().size(), 1257u);
  EXPECT_TRUE(s.str().starts_with("---\nname: markitdown\ndescription: "));
  // Stands for a user's own edit; the second install must find the file and leave it.
  std::ofstream(skill, std::ios::binary | std::ios::trunc) << "mine";
  install_builtin_markitdown_skill();
  std::ifstream again(skill, std::ios::binary);
  std::stringstream t;
  t << again.rdbuf();
  EXPECT_EQ(t.str(), "mine");
}

TEST_F(ConfigFileTest, ConcurrentRewritesNeverLoseAChangeNorShowAPartialFile) {
  // The file must exist before the reader thread starts, or its first reads would be empty and
  // count as partial.
  ASSERT_TRUE(write_default_config());
  constexpr int kRounds = 80;
  std::atomic<bool> stop{false};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!stop) {
      std::ifstream in(config(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      const std::string text = s.str();
      // One marker is at the very start of the file and the other near its end, and no writer
      // touches either line. A read that lacks one has seen a file in the middle of being written.
      if (text.find("# Velquor") != 0 || text.find("wire_api = \"messages\"") == std::string::npos) ++partial;
    }
  });
  // Each writer owns one key: with serialised rewrites its last value is always in the file,
  // whatever the others do meanwhile.
  std::atomic<int> lost{0};
  // A failed ASSERT_TRUE in a thread's lambda ends that thread's work only; the test itself goes
  // on to the joins.
  std::thread a([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(write_auto_start(i % 2 == 0));
      // Only this thread changes auto_start. Another value here means that some other writer saved
      // a copy it had read before this change.
      if (read_auto_start() != (i % 2 == 0)) ++lost;
    }
  });
  std::thread b([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(write_quick_wake_shortcut("Alt+" + std::to_string(i)));
      if (read_quick_wake_shortcut() != "Alt+" + std::to_string(i)) ++lost;
    }
  });
  // This writer does not read back after each round; its last key is looked for in the file at the
  // end.
  std::thread c([&] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(write_api_key("key-" + std::to_string(i)));
  });
  std::thread d([&] {
    for (int i = 0; i < kRounds; ++i) reset_config_model();
  });
  a.join();
  b.join();
  c.join();
  d.join();
  // Set after the writers have finished, so that the reader watches all their rewrites, and before
  // its join, which would otherwise wait forever.
  stop = true;
  reader.join();
  EXPECT_EQ(partial.load(), 0);
  EXPECT_EQ(lost.load(), 0);
  // The last round is 79, an odd number, so the final auto_start is false and the final shortcut
  // "Alt+79".
  EXPECT_EQ(read_auto_start(), (kRounds - 1) % 2 == 0);
  EXPECT_EQ(read_quick_wake_shortcut(), "Alt+" + std::to_string(kRounds - 1));
  EXPECT_NE(content()->find("experimental_bearer_token = \"key-" + std::to_string(kRounds - 1) + "\""),
            std::string::npos);
}

}  // namespace
}  // namespace velquor::velquor_config
