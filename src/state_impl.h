// Inner state of a script_state, shared with the steppers it hands out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <lua.hpp>

#include "dialog_core.h"
#include "host_calls.h"
#include "kataribe/host.h"
#include "kataribe/runtime.h"

namespace kataribe::detail {

// The host calls (the host bound, the calling thread, the host-call cache) are its base, where the
// Lua state's extra space points.
struct state_impl : host_calls {
  // Makes the Lua state under the limits' allocator and instruction hook.
  explicit state_impl(std::filesystem::path root);
  ~state_impl();
  state_impl(const state_impl&) = delete;
  state_impl& operator=(const state_impl&) = delete;

  // The thread that C++ must push and call on: the one that made the host call in progress, or
  // the main thread outside any script run.
  lua_State* current() const { return active != nullptr ? active : main; }

  // Ends the state's use of its host: the binding then refuses every call, and the Lua state is
  // closed once no call into it is in progress.
  void close() noexcept;

  lua_State* main = nullptr;  // null once closed
  bool closed = false;
  int running = 0;  // calls into the Lua state in progress
  std::filesystem::path root;
  std::set<std::string, std::less<>> modules;  // chunk names of the modules loaded so far
  step_keys step;  // the stepper that the last entry call returned, for the C++ steppers
  script_limits limits;
  std::size_t memory_used = 0;          // bytes the allocator has handed out
  std::uint64_t instructions_left = 0;  // of the call in progress, not yet charged
  bool spent = false;                   // the call in progress has run out of instructions
  output_handler output;                // empty: standard error
  std::string warning;                  // pieces of a warning of the runtime's, until it is whole
};

// The state that `L`, its main thread or any other, belongs to.
inline state_impl& state_of(lua_State* L) { return static_cast<state_impl&>(calls_of(L)); }

// The allocator of a state's Lua state: refuses to grow past the memory limit. `ud` is the
// state_impl.
void* allocate(void* ud, void* block, std::size_t old_size, std::size_t new_size);

// The count hook: charges the instructions of the call in progress against its budget; raises once
// it is spent (limits.cpp).
void count_instructions(lua_State* L, lua_Debug* ar);

// The most instructions between two calls of count_instructions.
inline constexpr int instructions_per_count = 1000;

// Makes L raise the limit's error at its next instruction, once its call has spent its budget.
void mark_spent(lua_State* L);

// Raises the limit's error in L, where it stands, and marks L.
int raise_spent(lua_State* L);

// Replaces coroutine.resume, coroutine.wrap and coroutine.close with counted ones: every resume
// starts the count of the thread it resumes, and fails the caller once the budget is spent. Runs in
// protected mode, once the coroutine library is open.
void count_coroutines(lua_State* L);

// The script_state's inner state, for the internal API; null for a moved-from script_state.
struct access {
  static const std::shared_ptr<state_impl>& impl(const script_state& state) { return state.impl_; }
};

// Counts a call into the Lua state in progress, and closes the Lua state after the last one if a
// host operation closed the state during it. The outermost call starts a fresh instruction budget;
// calls made from inside it share the budget, and once one of them has spent it, the thread that
// made it (from inside a host operation) raises at its next instruction too.
class running_scope {
 public:
  explicit running_scope(state_impl& state) : state_(state) {
    state.cache.entered();
    if (state.running++ == 0) {
      state.instructions_left = state.limits.instructions;
      state.spent = false;
    }
  }
  ~running_scope() {
    if (--state_.running == 0) {
      if (state_.closed) state_.close();
    } else if (state_.spent && state_.main != nullptr) {
      mark_spent(state_.current());
    }
  }
  running_scope(const running_scope&) = delete;
  running_scope& operator=(const running_scope&) = delete;

 private:
  state_impl& state_;
};

// Makes room for `slots` values on L's stack, or throws kataribe::error.
inline void reserve(lua_State* L, int slots) {
  if (!lua_checkstack(L, slots)) throw error("Lua stack overflow");
}

// Opens the libraries that scripts and hosts need, and nothing that reaches the file system but the
// modules of the state's scripts root. Runs in protected mode.
int open_sandbox(lua_State* L);

// Installs `dialog` and `scene` over the binding given as light userdata. Runs in protected mode.
int open_host(lua_State* L);

}  // namespace kataribe::detail
