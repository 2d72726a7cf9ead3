/*
 * Implements AppHandle by owning the managed states and sharing the bridge that carries events.
 */
#pragma once
// The running application as commands and plugins see it.
#include <memory>

#include "invocation.hpp"
#include "managed_states.hpp"

namespace velquor::platform::bridge {
class Bridge;
}

namespace velquor {

class RunningApp : public AppHandle {
 public:
  explicit RunningApp(ManagedStates states) : states_(std::move(states)) {}
  ManagedStates& states() override { return states_; }
  void emit(std::string_view event, const Json& payload) override;
  void emit_ordered(std::string_view event, const OrderedJson& payload) override;
  void show_main_window() override;
  void request_exit(int code) override;

  // No lock guards the handle, so this must not run while another thread emits.
  void set_bridge(std::shared_ptr<platform::bridge::Bridge> bridge) { bridge_ = std::move(bridge); }

 private:
  ManagedStates states_;
  // Declared after states_, so this share is released before the states are destroyed.
  std::shared_ptr<platform::bridge::Bridge> bridge_;
};

}  // namespace velquor
