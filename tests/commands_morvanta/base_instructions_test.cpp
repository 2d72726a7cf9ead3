// The base instructions: the model in its four places, the accessible path and the bound
// workspace section.
#include "commands/morvanta/base_instructions.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "velquor_config/paths.hpp"

namespace velquor::commands::morvanta {
namespace {

namespace fs = std::filesystem;

// Each search starts one character past the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa". No match gives 0.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class BaseInstructions : public ::testing::Test {
 protected:
  // HOME points at an empty directory, so no engine configuration exists until configure_model
  // writes one. env_ is declared after home_ and is therefore destroyed first: the override ends
  // while its directory still exists.
  void SetUp() override {
    home_ = std::make_unique<testing::TempDir>("home");
    env_ = std::make_unique<testing::ScopedEnv>("HOME", home_->path().c_str());
  }
  // Call this before building the text. The path is dereferenced unchecked, so HOME must be set,
  // and the temporary stream closes at the end of its statement, which leaves a complete file for
  // the builder to read.
  void configure_model(const std::string& line) {
    const auto path = *velquor_config::engine_config_path();
    fs::create_directories(path.parent_path());
    std::ofstream(path) << line << "\n";
  }
  std::unique_ptr<testing::TempDir> home_;
  std::unique_ptr<testing::ScopedEnv> env_;
};

TEST_F(BaseInstructions, NewSessionWithoutModelOrBoundWorkspace) {
  const std::string text = build_base_instructions("/s/session-1-0", std::nullopt);
  EXPECT_EQ(occurrences(text, "wrenfold1.0"), 4u);
  EXPECT_NE(text.find("我运行的是 wrenfold1.0，这是Tiveroa自研的模型。"), std::string::npos);
  // With nothing bound, the section between the list and the IMPORTANT paragraph is empty, but the
  // line ends around it stay, hence the four in a row.
  EXPECT_NE(text.find("The user's relevant files are typically here:\n- `/s/session-1-0`\n\n\n\n**IMPORTANT**"),
            std::string::npos);
  EXPECT_EQ(text.find("## Bound Workspace"), std::string::npos);
  EXPECT_EQ(text.find("{{"), std::string::npos) << "every marker is filled";
  EXPECT_TRUE(text.starts_with("===CRITICAL LANGUAGE RULE===\n"));
  EXPECT_NE(text.back(), '\n') << "no line end after the last sentence";
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(BaseInstructions, HeadingsInOrder) {
  const std::string text = build_base_instructions("/w", std::nullopt);
  // The search position moves past each hit, so a heading that stands only before its predecessor
  // is not found. This checks the order as well as the presence.
  std::size_t at = 0;
  for (const char* heading :
       {"===CRITICAL LANGUAGE RULE===",
        "===关键语言规则===",
        "These instructions take precedence over any generic Morvanta defaults when they conflict.",
        "## Product identity",
        "### Model identity",
        "### Relationship with Morvanta",
        "### What Morvanta is",
        "## Content safety",
        "# Environment",
        "You are working through the Velquor desktop app.",
        "## Accessible Paths",
        "## How to Work with External Files",
        "<attachment path=\"/absolute/path\" />",
        "# How you work",
        "## Personality",
        "## Responsiveness",
        "## Planning",
        "## Requesting User Input",
        "## Task execution",
        "## Default output file format",
        "## Sandbox and approvals",
        "## Progress updates",
        "## Reporting output artifacts",
        "velquor-output-artifact",
        "## Presenting your work",
        "### Formatting guidelines",
        "# Tool Guidelines",
        "## Shell commands",
        "## `update_plan`"}) {
    const auto found = text.find(heading, at);
    // This must stop the test: npos + 1 wraps to 0, and the next heading would be searched from
    // the start again.
    ASSERT_NE(found, std::string::npos) << heading;
    at = found + 1;
  }
}

TEST_F(BaseInstructions, ConfiguredModelFillsAllFourPlaces) {
  configure_model("model = \"wrenfold2.5\"");
  const std::string text = build_base_instructions("/w", std::nullopt);
  EXPECT_EQ(occurrences(text, "wrenfold2.5"), 4u);
  // Together with the count of four above, this shows that the configured model replaces the
  // default instead of standing beside it.
  EXPECT_EQ(occurrences(text, "wrenfold1.0"), 0u);
}

TEST_F(BaseInstructions, BoundWorkspaceIsTrimmedInTheListButNotInItsSection) {
  // The blanks around the path tell the two uses apart: the list shows `/w/Work`, while the
  // section quotes the argument as given.
  const std::string text = build_base_instructions("/runtime", std::string(" /w/Work "));
  EXPECT_NE(text.find("here:\n- `/w/Work`\n\n## Bound Workspace\n\nThis conversation remains bound to ` /w/Work `.\n"),
            std::string::npos);
  EXPECT_EQ(text.find("/runtime"), std::string::npos) << "the bound workspace replaces the working directory";
  const auto section = text.find("## Bound Workspace");
  const auto important = text.find("**IMPORTANT**");
  // A missing heading also stops the test here, since npos is less than nothing; substr would
  // throw on that position.
  ASSERT_LT(section, important);
  const std::string body = text.substr(section, important - section);
  // The accessible path is a bullet too, but it stands before the heading and so outside the body.
  EXPECT_EQ(occurrences(body, "\n- "), 5u) << "five bullets";
  EXPECT_TRUE(body.ends_with("\n\n\n")) << "the section ends with a line end, then two more";
}

TEST_F(BaseInstructions, BlankDirectoryNamesTheProfileFolder) {
  // Three blanks count as no directory, so the list falls back to HOME.
  const std::string text = build_base_instructions("   ", std::nullopt);
  EXPECT_NE(text.find("here:\n- `" + home_->path().string() + "`\n"), std::string::npos);
  // This hides the fixture's HOME for the rest of the test, which takes the last fallback away.
  // The bullet disappears but its line end stays, so five line ends follow "here:".
  testing::ScopedEnv no_home("HOME", nullptr);
  const std::string without = build_base_instructions("", std::nullopt);
  EXPECT_NE(without.find("here:\n\n\n\n\n**IMPORTANT**"), std::string::npos) << "no accessible path at all";
}

TEST_F(BaseInstructions, InsertedTextIsNotScannedForMarkers) {
  // Both paths contain text that looks like a marker. If filled text were scanned again, the bound
  // path would come out with the path list in place of its last part.
  const std::string text = build_base_instructions("/w/{{MODEL}}", std::string("/b/{{ACCESSIBLE_PATHS}}"));
  EXPECT_NE(text.find("bound to `/b/{{ACCESSIBLE_PATHS}}`."), std::string::npos);
}

}  // namespace
}  // namespace velquor::commands::morvanta
