// A script state: one Lua state that loads scene script modules from a scripts root, calls their
// entries and hands back steppers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kataribe/host.h"

namespace kataribe {

// Every failure the API reports: bad module names, load failures, unknown entries, an error raised
// by `scene.suspended()` during a stepper call, and use of a moved-from script_state.
class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
struct state_impl;
struct access;
}  // namespace detail

// What loading one module defined.
struct module_info {
  std::string name;
  std::vector<std::string> entries;  // the functions its chunk defined, in order
};

// What the scripts of a state may take. The defaults are far above what any scene script needs.
struct script_limits {
  // Lua instructions for each call into the state (a load, an entry call, a stepper call, an exec):
  // those of every thread it runs, the coroutines of the scripts included, and of the calls made
  // into the state from inside it, which share its budget. Charged ahead, to within about a quarter
  // of what a resumed coroutine runs (at least 100 a resume). Once it is spent the call fails
  // whatever thread runs and whatever catches the error. 0 for no limit, which also spares the
  // scripts from then on the cost of counting.
  std::uint64_t instructions = 10'000'000;
  // Bytes of memory the Lua state may hold; 0 for no limit.
  std::size_t memory = std::size_t{64} << 20;
};

// Receives what a script prints (`print`, and `warn` as "warning: ..."): the module of the calling
// code, or "" if there is none, and the text without its line end.
using output_handler = std::function<void(std::string_view module, std::string_view text)>;

// Where the running script stands: the module and file line of its innermost scene-script frame.
struct script_position {
  std::string module;
  int line = 0;
};

// The driver of the current script, handed out by script_state::call. Every stepper of a state
// drives the script started last in it.
//
// A stepper may outlive its script_state: once the state is destroyed (or assigned over), and once
// the stepper is moved from, every call answers false and reaches no host.
class stepper {
 public:
  stepper(stepper&&) noexcept = default;
  stepper& operator=(stepper&&) noexcept = default;
  stepper(const stepper&) = delete;
  stepper& operator=(const stepper&) = delete;
  ~stepper() = default;

  // One stepper call: true while the script goes on or the stage controller is suspended; false
  // once the script has ended or failed. Throws kataribe::error if `scene.suspended()` raised.
  bool operator()();

 private:
  friend class script_state;
  explicit stepper(std::shared_ptr<detail::state_impl> impl);

  std::shared_ptr<detail::state_impl> impl_;
};

// Used from one thread, one call at a time. Destroying a script_state closes it: from then on its
// steppers answer false and nothing reaches the presenter or the controller, also where a host
// operation destroys it in the middle of a call into it (the rest of that script then fails). A
// moved-from script_state throws kataribe::error from every method; it may be assigned to or
// destroyed.
class script_state {
 public:
  // `scripts_root` holds the folder `ja` of scene scripts.
  explicit script_state(std::filesystem::path scripts_root);
  ~script_state();
  script_state(script_state&& other) noexcept;
  // Closes this state, as destroying it does, and takes over `other`'s.
  script_state& operator=(script_state&& other) noexcept;
  script_state(const script_state&) = delete;
  script_state& operator=(const script_state&) = delete;

  // Installs the globals `dialog` and `scene` over the two components, which must stay alive as
  // long as this script_state does.
  void bind(dialog_presenter& presenter, stage_controller& controller);

  // Loads `ja/<name>.lua`, where a script's `require "name"` finds it too, by the same name rule
  // (letters, digits and underscores). Throws kataribe::error (and nothing else) for a bad or
  // unknown name, a module file that is not a regular file, is larger than 1 MiB or cannot be
  // read, or a failed load. A failed load defines nothing and leaves the current script and
  // failure() as they were. A load defines, as globals, the functions its module
  // defines and nothing else: they are the entries module_info lists. The module's other globals
  // (its `Left` and `Right`, say) stay its own, as do globals its functions set while they run,
  // and it cannot change a global or a table of the runtime, the libraries or the host; the
  // runtime's names are never its own, whether or not a module has opened the runtime yet.
  module_info load(std::string_view name);

  // Calls a global entry function and returns its stepper. Throws kataribe::error if no loaded
  // module defines it. May be called from inside a host operation.
  stepper call(std::string_view entry);

  bool has_entry(std::string_view entry) const;

  // Runs a Lua text chunk in the state, for hosts written in Lua. Throws kataribe::error on
  // failure.
  void exec(std::string_view chunk, std::string_view chunk_name = "=host");

  // Position of the running script, for hosts that report where a call came from; nullopt outside a
  // host operation that a scene script made.
  std::optional<script_position> position() const;

  // Message of the current script's failure, naming the module and line where it stood
  // (`01101c:12: ...`, unless the error names a position itself); nullopt if it has not failed, or
  // no script has run. A failed script stays failed until the next entry call. Throws
  // kataribe::error if the slot cannot be read (out of memory).
  std::optional<std::string> failure() const;

  // Lua memory in use, in bytes.
  std::size_t memory() const;

  // Going past a limit fails the load or the script that did (`module:line: ...`); the state stays
  // usable. A lower memory limit than the memory in use fails the allocations that follow. The
  // memory limit is the whole state's: what the modules loaded before keep counts against it.
  void set_limits(const script_limits& limits);
  script_limits limits() const;

  // Sends what the scripts print to `handler` instead of standard error, where it goes by default
  // as "module: text" lines. The handler must not call into the state.
  void set_output(output_handler handler);

  const std::filesystem::path& scripts_root() const;

 private:
  friend struct detail::access;

  std::shared_ptr<detail::state_impl> impl_;
};

}  // namespace kataribe
