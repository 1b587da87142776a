// The runtime that every scene script loads by `require "dialog_core"`.
#pragma once

#include <lua.hpp>

namespace kataribe::detail {

// The stepper that `docoroutine` hands out. Every stepper is this one function: it reads the
// current-script slot afresh at each call.
int stepper(lua_State* L);

}  // namespace kataribe::detail

// Defines `docoroutine` and the verbs as globals. Also the entry point of dialog_core.so.
extern "C" int luaopen_dialog_core(lua_State* L);
