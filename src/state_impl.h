// Inner state of a script_state, shared with the steppers it hands out.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include <lua.hpp>

#include "kataribe/host.h"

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

  lua_State* main = nullptr;
  lua_State* active = nullptr;
  std::filesystem::path root;
  std::set<std::string, std::less<>> modules;  // chunk names of the modules loaded so far
  host_binding host;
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

// Opens the libraries that scripts and hosts need, and nothing that reaches the file system but the
// scripts root, given as light userdata to a std::string. Runs in protected mode.
int open_sandbox(lua_State* L);

// Installs `dialog` and `scene` over the binding given as light userdata. Runs in protected mode.
int open_host(lua_State* L);

// Reads a whole file; false if it cannot be opened or read.
bool read_text_file(const std::filesystem::path& path, std::string& text);

// True for a module name of letters, digits and underscores.
bool valid_module_name(std::string_view name);

}  // namespace kataribe::detail
