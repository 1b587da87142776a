// Inner state of a script_state, shared with the steppers it hands out.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <lua.hpp>

#include "dialog_core.h"
#include "kataribe/host.h"
#include "kataribe/runtime.h"

namespace kataribe::detail {

struct state_impl;

// What the `dialog` and `scene` closures of a C++ host reach through their upvalue.
struct host_binding {
  state_impl* state = nullptr;
  dialog_presenter* presenter = nullptr;
  stage_controller* controller = nullptr;
};

struct state_impl {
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
  lua_State* active = nullptr;
  bool closed = false;
  int running = 0;  // calls into the Lua state in progress
  std::filesystem::path root;
  std::set<std::string, std::less<>> modules;  // chunk names of the modules loaded so far
  step_keys step;  // the stepper that the last entry call returned, for the C++ steppers
  bool direct_calls = true;  // false: bound operations go through lua_call too (for tests)
  host_binding host;
};

// The state that `L`, its main thread or any other, belongs to: kept in the Lua state's extra space,
// which every new thread copies from the main thread.
inline state_impl& state_of(lua_State* L) {
  return **static_cast<state_impl**>(lua_getextraspace(L));
}

// The script_state's inner state, for the internal API; null for a moved-from script_state.
struct access {
  static const std::shared_ptr<state_impl>& impl(const script_state& state) { return state.impl_; }
};

// Marks `L` as the calling thread while a host method runs.
class active_scope {
 public:
  active_scope(state_impl& state, lua_State* L) : state_(state), saved_(state.active) {
    state.active = L;
  }
  ~active_scope() { state_.active = saved_; }
  active_scope(const active_scope&) = delete;
  active_scope& operator=(const active_scope&) = delete;

 private:
  state_impl& state_;
  lua_State* saved_;
};

// Counts a call into the Lua state in progress, and closes the Lua state after the last one if a
// host operation closed the state during it.
class running_scope {
 public:
  explicit running_scope(state_impl& state) : state_(state) { ++state.running; }
  ~running_scope() {
    if (--state_.running == 0 && state_.closed) state_.close();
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
// scripts root, given as light userdata to a std::string. Runs in protected mode.
int open_sandbox(lua_State* L);

// Installs `dialog` and `scene` over the binding given as light userdata. Runs in protected mode.
int open_host(lua_State* L);

}  // namespace kataribe::detail
