// The environment a module's chunk runs in: a table of the module's own globals that reads the
// shared globals (the runtime's, the libraries' and the host's) through read-only views.
#pragma once

#include <lua.hpp>

namespace kataribe::detail {

// Pushes a new environment table E. Reading a global that E does not hold reads the shared global
// of that name at that moment; a table read that way, and every table read through it, comes as a
// view that refuses to be changed. Assigning a global sets it in E. `_G` is E itself; `require` is
// the function at `require` with its results seen through views; `load` gives a chunk E unless it
// is given another environment; `getmetatable` gives views; `collectgarbage` cannot stop or retune
// the collector; `setmetatable` refuses __gc and `xpcall` calls its message handler once the error
// has unwound (Lua runs finalizers, and a handler of an error raised by a hook, with hooks off, so
// the instruction budget would not hold them). These stand-ins are E's own from the start; the
// table of them is the field stand_ins_field of E's metatable, which is hidden from the module (a
// C function may add __newindex to it).
void push_environment(lua_State* L, int require);

inline constexpr const char* stand_ins_field = "stand_ins";

// Keeps the shared `require`, `load`, `getmetatable`, `collectgarbage` and `setmetatable` as the
// sandbox opened them, for the environments to use whatever the host does to the globals later.
void keep_base_functions(lua_State* L);

// Pushes the shared `require` that keep_base_functions kept.
void push_base_require(lua_State* L);

}  // namespace kataribe::detail
