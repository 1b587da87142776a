// A script state: one Lua state that loads scene script modules from a scripts root, calls their
// entries and hands back steppers.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kataribe/host.h"

struct lua_State;

namespace kataribe {

// Every failure the API reports: bad module names, load failures, unknown entries, and an error
// raised by `scene.suspended()` during a stepper call.
class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
struct state_impl;
}

// A global that a module's chunk assigned, in order of first assignment.
struct definition {
  std::string name;
  int line = 0;           // line of the chunk that first assigned it
  bool function = false;  // the value committed is a function
};

// What loading one module did.
struct module_info {
  std::string name;
  std::vector<std::string> entries;     // functions defined, in order
  std::vector<definition> definitions;  // every global assigned, in order
  // Index into `definitions` at which the chunk first called require "dialog_core", or -1 if it
  // never did. 0 means before any global was assigned.
  int core_required_at = -1;
};

// Where the running script stands: the module and file line of its innermost scene-script frame.
struct script_position {
  std::string module;
  int line = 0;
};

// The driver of the current script. Every stepper drives the script started last.
class stepper {
 public:
  explicit stepper(std::shared_ptr<detail::state_impl> impl);
  stepper(stepper&&) noexcept = default;
  stepper& operator=(stepper&&) noexcept = default;
  stepper(const stepper&) = delete;
  stepper& operator=(const stepper&) = delete;
  ~stepper() = default;

  // One stepper call. Throws kataribe::error if `scene.suspended()` raised.
  bool operator()();

 private:
  std::shared_ptr<detail::state_impl> impl_;
};

class script_state {
 public:
  // `scripts_root` holds the folder `ja` of scene scripts.
  explicit script_state(std::filesystem::path scripts_root);
  ~script_state();
  script_state(const script_state&) = delete;
  script_state& operator=(const script_state&) = delete;

  // Installs the globals `dialog` and `scene` over the two components. Both must outlive the state's
  // use of them.
  void bind(dialog_presenter& presenter, stage_controller& controller);

  // Loads `ja/<name>.lua`. Throws kataribe::error for a bad or unknown name or a failed load; a failed
  // load defines nothing.
  module_info load(std::string_view name);

  // Calls a global entry function and returns its stepper. Throws kataribe::error if no loaded
  // module defines it. May be called from inside a host operation.
  stepper call(std::string_view entry);

  bool has_entry(std::string_view entry) const;

  // Runs a Lua text chunk in the state, for hosts written in Lua. Throws kataribe::error on failure.
  void exec(std::string_view chunk, std::string_view chunk_name = "=host");

  // Position of the running script, for hosts that report where a call came from; empty outside a run.
  script_position position() const;

  // Message of the current script's failure, or empty if it has not failed.
  std::string failure() const;

  // Lua memory in use, in bytes.
  std::size_t memory() const;

  // The underlying Lua state, for tests and tools.
  lua_State* lua() const noexcept;

  const std::filesystem::path& scripts_root() const noexcept;

 private:
  std::shared_ptr<detail::state_impl> impl_;
};

}  // namespace kataribe
