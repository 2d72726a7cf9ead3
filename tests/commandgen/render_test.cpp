/*
 * Checks the TypeScript text generated from a table of command specs. Each row names its
 * arguments, their kinds and an answer type, and the renderer turns it into one typed entry plus
 * the imports that entry needs. The result is either the text or an error naming the row at fault.
 */
#include "render.hpp"

#include <gtest/gtest.h>

namespace velquor::commandgen {
namespace {

using router::ArgKind;
using router::CommandSpec;
using router::Mode;

TEST(CommandContract, RowsBecomeTypedEntriesThatImportTheirRecords) {
  // One argument of each kind is used here. The optional count must become both "count?" and
  // "number | null", so a page may leave it out or send null.
  const std::vector<CommandSpec> table = {
      {"save_things",
       Mode::Task,
       {},
       {{"name", ArgKind::Text},
        {"count", ArgKind::U64, true},
        {"offset", ArgKind::I64},
        {"flag", ArgKind::Bool},
        {"paths", ArgKind::TextList},
        {"thing", ArgKind::Structured, false, nullptr, "Thing[]"}},
       "Saved | null"},
      {"ping", Mode::Sync, {}, {}, "true"},
  };
  auto text = render_contract(table);
  ASSERT_TRUE(text) << text.error();
  // Imports hold bare record names: "Saved | null" gives Saved and "Thing[]" gives Thing.
  EXPECT_NE(text->find("import type {\n  Saved,\n  Thing,\n} from \"../command-types\";\n"), std::string::npos)
      << *text;
  EXPECT_NE(text->find("  save_things: { args: { name: string; count?: number | null; offset: number; flag: boolean; "
                       "paths: string[]; thing: Thing[] }; answer: Saved | null };\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("  ping: { args: NoArgs; answer: true };\n"), std::string::npos) << *text;
}

TEST(CommandContract, RowsWithoutAPageTypeAreRefused) {
  const std::vector<CommandSpec> no_answer = {{"ping", Mode::Sync, {}, {}, ""}};
  EXPECT_EQ(render_contract(no_answer).error(), "command ping names no answer type");
  const std::vector<CommandSpec> untyped = {{"send", Mode::Task, {}, {{"parts", ArgKind::Structured}}, "null"}};
  EXPECT_EQ(render_contract(untyped).error(), "argument parts of send names no page type");
}

}  // namespace
}  // namespace velquor::commandgen
