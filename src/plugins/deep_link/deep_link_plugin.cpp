/*
 * Recognises a link handed over on a command line and passes it to the registered listeners.
 * Startup arguments and later ones share the single_url() test; startup links are returned by
 * startup_urls(), later ones are pushed through handle_cli_arguments().
 */
#include "plugins/deep_link/deep_link_plugin.hpp"

#include <algorithm>

#include "platform/uri.hpp"

namespace velquor::plugins::deep_link {
namespace {

// Switches of the program itself, which are not part of what a link hand-over looks at.
bool is_program_switch(const std::string& arg) { return arg == "--automation"; }

}  // namespace

bool is_scheme_url(const std::string& arg, const std::string& scheme) {
  const auto found = platform::uri_scheme(arg);
  if (!found) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The four-iterator form also compares lengths, so a scheme that is merely a prefix of the other
  // does not match.
  return std::equal(found->begin(), found->end(), scheme.begin(), scheme.end(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

DeepLinkPlugin::DeepLinkPlugin(std::vector<std::string> schemes, std::vector<std::string> startup_args)
    : schemes_(std::move(schemes)), startup_args_(std::move(startup_args)) {}

std::vector<std::string> DeepLinkPlugin::single_url(const std::vector<std::string>& args) const {
  // Exactly the program and one argument: {"app", link} passes, {"app", link, "x"} yields nothing.
  if (args.size() != 2) return {};
  for (const auto& scheme : schemes_)
    if (is_scheme_url(args[1], scheme)) return {args[1]};
  return {};
}

std::vector<std::string> DeepLinkPlugin::startup_urls() const {
  std::vector<std::string> args;
  // Dropping the switch first lets {"app", "--automation", link} shrink to the two entries
  // single_url() expects.
  std::copy_if(startup_args_.begin(), startup_args_.end(), std::back_inserter(args),
               [](const std::string& a) { return !is_program_switch(a); });
  return single_url(args);
}

void DeepLinkPlugin::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void DeepLinkPlugin::handle_cli_arguments(const std::vector<std::string>& args) {
  const auto urls = single_url(args);
  if (urls.empty()) return;
  // Listeners run on a copy with the mutex released, so one that calls listen() does not deadlock;
  // its addition takes effect from the next link.
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (const auto& l : listeners) l(urls);
}

}  // namespace velquor::plugins::deep_link
