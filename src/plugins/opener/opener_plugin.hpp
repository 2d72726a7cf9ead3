#pragma once
// plugin:opener|<command>: handing a URL or a file to the system.
//   open_url {url}           the URL must pass the opener's global scope (mail, telephone
//                            and web addresses); opened with the scheme's default handler
//   open_path {path}         the path must pass the command scope ($APPDATA/**, $HOME/**) both
//                            as written (".." refused) and after resolving links; desktop
//                            entries and executable files are refused (opening them would
//                            run them); opened with the file type's default application
//   reveal_item_in_dir {path} or {paths}: shows the items in the file manager (its
//                            FileManager1 D-Bus interface, else the folder is opened)
// A named application (`with`) is not supported and is refused.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "plugins/plugin.hpp"

namespace velquor::plugins::opener {

// What the opener does to the desktop; replaced in tests.
class Launcher {
 public:
  virtual ~Launcher() = default;
  using Done = std::function<void(Result<void>)>;
  virtual void open_uri(const std::string& uri, Done done) = 0;
  virtual void show_items(const std::vector<std::string>& paths, Done done) = 0;
};

// The GIO launcher (default handlers, FileManager1 over the session bus).
std::unique_ptr<Launcher> desktop_launcher();

// Why a file must not be opened with its default application (a desktop entry or an
// executable file); none when it may be.
std::optional<std::string> refuse_to_open(const std::string& real_path);

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(std::unique_ptr<Launcher> launcher = desktop_launcher());
  std::string_view name() const override { return "opener"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;

 private:
  std::unique_ptr<Launcher> launcher_;
};

}  // namespace velquor::plugins::opener
