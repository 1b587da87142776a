// The environment a module's chunk runs in: a table of the module's own globals that reads the
// shared globals (the runtime's, the libraries' and the host's), their tables through read-only
// views.
#pragma once

#include <lua.hpp>

namespace kataribe::detail {

// Pushes a new environment table E. Reading a global that E does not hold reads the shared global
// of that name at that moment, through plain tables; a shared global that holds a table, and every
// table read through it, comes as a view that refuses to be changed (so does the global table, as
// E itself). Assigning a global sets it in E. Before the shared globals come stand-ins of a few of
// them: `_G` is E itself; `require` is the function at `require` with its results seen through
// views; `load` gives a chunk E unless it is given another environment; `getmetatable` gives
// views; `collectgarbage` cannot stop or retune the collector; `setmetatable` refuses __gc and
// `xpcall` calls its message handler once the error has unwound (Lua runs finalizers, and a
// handler of an error raised by a hook, with hooks off, so the instruction budget would not hold
// them). A module may set globals of those names, which are then its own, but never reaches the
// shared ones. E's metatable is hidden from the module (a C function may add __newindex to it).
//
// Which shared globals hold tables is read when E is made and again at refresh_shared_names.
void push_environment(lua_State* L, int require);

// Brings every environment up to date with the shared globals that hold tables, where one has come
// or gone. Called wherever the host may have changed the globals: after a host chunk or a binding,
// and before an entry runs. May raise.
void refresh_shared_names(lua_State* L);

// refresh_shared_names as a Lua C function, for a protected call.
int l_refresh_shared_names(lua_State* L);

// Keeps the shared `require`, `load`, `getmetatable`, `collectgarbage` and `setmetatable` as the
// sandbox opened them, for the environments to use whatever the host does to the globals later.
void keep_base_functions(lua_State* L);

// Pushes the shared `require` that keep_base_functions kept.
void push_base_require(lua_State* L);

}  // namespace kataribe::detail
