#pragma once
// The deep-link plugin: knows the links of the program's own scheme that the program was
// started with, and raises its URL event "deep-link://new-url" for links that arrive while it
// runs (a second start hands its command line over).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/plugin.hpp"

namespace velquor::plugins::deep_link {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

// True when `arg` is a URL of the scheme `scheme` (compared without regard to case).
bool is_scheme_url(const std::string& arg, const std::string& scheme);

class DeepLinkPlugin : public Plugin {
 public:
  // `schemes`: the schemes this program handles. `startup_args`: the program's own command
  // line, program path first.
  DeepLinkPlugin(std::vector<std::string> schemes, std::vector<std::string> startup_args);
  std::string_view name() const override { return "deep-link"; }

  // The links the program was started with: the one argument after the program path (the
  // program's own switches aside) when it is a link of a handled scheme.
  std::vector<std::string> startup_urls() const;

  using Listener = std::function<void(const std::vector<std::string>& urls)>;
  void listen(Listener listener);

  // A command line handed over by a second start (program path first). Raises the URL event
  // only when exactly one argument follows the program path and it is a link of a handled scheme.
  void handle_cli_arguments(const std::vector<std::string>& args);

 private:
  std::vector<std::string> single_url(const std::vector<std::string>& args) const;

  std::vector<std::string> schemes_;
  std::vector<std::string> startup_args_;
  std::mutex mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace velquor::plugins::deep_link
