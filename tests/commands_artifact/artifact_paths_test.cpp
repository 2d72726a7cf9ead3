/*
 * Checks how paths are turned into lookup keys, which paths are accepted, and how applications are
 * sorted for display. Path validation returns the resolved path or an error text, so a caller
 * works with the real file and not with a link to it. The extension key and the sort order are
 * plain functions of their input and touch no file.
 */
#include "commands/artifact/artifact_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/artifact/applications.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::artifact {
namespace {

namespace fs = std::filesystem;

TEST(ExtensionKey, LowerCasesTheTextAfterTheLastDot) {
  // A leading dot marks a hidden name, not an extension, and a dot in a folder name does not
  // count. A trailing dot still gives the key ".". Text that is not valid UTF-8 gives no key, and
  // lower-casing reaches beyond ASCII.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/w/Report.DOCX", ".docx"},
      {"/w/report.pdf", ".pdf"},
      {"/w/archive.tar.GZ", ".gz"},
      {"/w/ends.", "."},
      {"/w/ÉTÉ.ÄÖ", ".äö"},
      {"/w/notes", std::nullopt},
      {"/w/.gitignore", std::nullopt},
      {"/w/..", std::nullopt},
      {"/w/bad.\xff", std::nullopt},
      {"/w.d/notes", std::nullopt},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(extension_key(path), key) << path;
}

TEST(ArtifactPaths, AcceptOnlyAbsolutePathsOfRegularFiles) {
  testing::TempDir dir("velquor-artifact-paths");
  std::ofstream(dir / "a.docx") << "x";
  fs::create_symlink(dir / "a.docx", dir / "link.docx");
  // The expected path is resolved as well, because the temporary folder may itself lie behind a
  // link.
  const std::string real = fs::canonical(dir / "a.docx").string();
  EXPECT_EQ(validate_artifact_path((dir / "link.docx").string()), real);
  EXPECT_EQ(validate_artifact_path((dir / "." / "a.docx").string()), real);
  EXPECT_EQ(validate_artifact_path("a.docx").error(), "Artifact path must be absolute");
  EXPECT_EQ(validate_artifact_path(dir.path().string()).error(), "Artifact path is not a file");
  EXPECT_EQ(validate_artifact_path((dir / "missing").string()).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(validate_artifact_path("/dev/null").error(), "Artifact path is not a file");
  EXPECT_EQ(validate_application_path("x.desktop").error(), "Application path must be absolute");
  EXPECT_EQ(validate_application_path(dir.path().string()).error(), "Application path is not an executable file");
}

TEST(CompatibleApplicationOrder, DefaultFirstThenByLowerCasedName) {
  std::vector<CompatibleApplication> apps = {
      {"Banana", "/b", std::nullopt, false}, {"Zed", "/z", std::nullopt, true},    {"apple", "/a", std::nullopt, false},
      {"app", "/p", std::nullopt, false},    {"Ärger", "/u", std::nullopt, false},
  };
  // Zed leads as the default. The others compare as "app", "apple", "banana", "ärger": a prefix
  // comes first, and the non-ASCII letter sorts after the ASCII ones.
  std::stable_sort(apps.begin(), apps.end(), compatible_application_less);
  std::vector<std::string> names;
  for (const auto& a : apps) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zed", "app", "apple", "Banana", "Ärger"}));
}

}  // namespace
}  // namespace velquor::commands::artifact
