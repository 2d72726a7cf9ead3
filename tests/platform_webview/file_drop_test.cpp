// The paths of files dragged onto the window, read from the drag's URI list.
#include "platform/webview/file_drop.hpp"

#include <gtest/gtest.h>

namespace velquor::platform::webview {
namespace {

TEST(FileDrop, OnlyLocalFileUrisBecomePaths) {
  const std::vector<std::string> uris = {
      "file:///home/u/report%20final.pdf", "FILE:///home/u/A.txt",
      "file://localhost/home/u/B.txt",     "file:///home/u/%E6%8A%A5%E5%91%8A.docx",
      "https://example.com/x.png",         "file://remote-host/share/x.txt",
      "file:///home/u/bad%FF.txt",         "not a uri",
  };
  EXPECT_EQ(local_paths_of_uri_list(uris),
            (std::vector<std::string>{"/home/u/report final.pdf", "/home/u/A.txt", "/home/u/B.txt",
                                      "/home/u/\xe6\x8a\xa5\xe5\x91\x8a.docx"}));
}

}  // namespace
}  // namespace velquor::platform::webview
