// What the kataribe command, the tests and the benchmarks reach beyond the public API: the raw Lua
// state, the load diagnostics that only the checker reads, and a call of a kept function as a
// host's call into the state. Not installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kataribe/runtime.h"

struct lua_State;

namespace kataribe::detail {

// A global that a module defined, however it did: in order of first assignment, then those set
// where no assignment showed (rawset), by name.
struct definition {
  std::string name;
  int line = 0;            // line of the chunk that first assigned it; 0 if none showed
  bool function = false;   // its value is a function
  bool committed = false;  // shared as a global: one of module_info's entries
};

// What loading one module did, in full.
struct load_report {
  module_info info;
  std::vector<definition> definitions;  // every global it defined
  // Index into `definitions` at which the chunk first called require "dialog_core", or -1 if it
  // never did. 0 means before any global was assigned.
  int core_required_at = -1;
};

// script_state::load, with the diagnostics.
load_report load_with_report(script_state& state, std::string_view name);

// The main thread of the state's Lua state; null once the state is closed.
lua_State* lua(const script_state& state);

// Calls the Lua function kept at `ref` in the registry as a host's call into the state: under a
// fresh instruction budget, in protected mode. Gives the truth of its first result; throws
// kataribe::error with the error's text.
bool call_kept(script_state& state, int ref);

}  // namespace kataribe::detail
