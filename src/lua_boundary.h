// The one crossing between C++ and Lua. Debian's Lua is C and raises with longjmp, so no C++
// exception may unwind through a Lua frame and no live C++ object may be skipped by a Lua error.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <lua.hpp>

namespace kataribe::detail {

// Pushes `text` without raising; on a memory error the error object is pushed instead. Returns the
// Lua status.
int push_text(lua_State* L, std::string_view text);

// Text of the value at `index`: strings as they are, anything else through tostring, never raising.
std::string value_text(lua_State* L, int index);

// The innermost Lua function on L's stack: the function a script stands in, with the C functions
// it called (a verb, a host operation) passed over. Sets `ar` to its frame ("Sl" read) and returns
// true, or returns false where L runs no Lua function.
bool innermost_lua(lua_State* L, lua_Debug& ar);

// Where a script stands, "chunk:line: " as Lua's own errors begin, or "" for none. Takes no memory.
struct position_text {
  char text[LUA_IDSIZE + 24];
};

// Where the innermost Lua function on L's stack stands; "" for none.
position_text where(lua_State* L);

// Whether `text` begins with a position ("name:12: "), as Lua's errors raised where a script
// stands do.
bool has_position(std::string_view text);

// push_text of `text` as an error raised where the script on L stands: with its position before
// it, unless it has one already.
int push_error_text(lua_State* L, std::string_view text);

// Runs `body` (C++ only; it pushes results only through push_text) and returns its result count.
// An exception it throws leaves its message, with the position of the script that made the call
// (push_error_text), or a memory error on the stack and gives -1; so does a body that returns -1
// with its error pushed. Never raises.
template <class Body>
[[gnu::always_inline]] inline int caught(lua_State* L, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    push_error_text(L, e.what());
  } catch (...) {
    push_error_text(L, "unknown C++ exception");
  }
  return -1;
}

// `caught`, raising the error once every C++ object of the call is gone.
template <class Body>
int guarded(lua_State* L, Body&& body) {
  int results = caught(L, body);
  if (results < 0) return lua_error(L);
  return results;
}

// Calls the function below `nargs` arguments on top of L's stack in protected mode. On failure
// returns false and sets `message`; the stack is left as lua_pcall leaves it, minus the error.
bool protected_call(lua_State* L, int nargs, int nresults, std::string& message);

// Pushes the registry table at `key`, made (by `make`) if there is none.
inline void push_registry_table(lua_State* L, const void* key, void (*make)(lua_State*)) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE) return;
  lua_pop(L, 1);
  make(L);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

}  // namespace kataribe::detail
