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
std::string describe(lua_State* L, int index);

// Runs `body` (C++ only; it pushes results only through push_text) and returns its result count.
// An exception it throws becomes a Lua error, raised once every C++ object of the call is gone.
template <class Body>
int guarded(lua_State* L, Body&& body) {
  int results = -1;
  {
    bool threw = false;
    std::string message;
    try {
      results = body();
    } catch (const std::exception& e) {
      threw = true;
      try { message = e.what(); } catch (...) {}
    } catch (...) {
      threw = true;
      message = "unknown C++ exception";
    }
    if (threw) push_text(L, message);  // the message, or a memory error, is on the stack
  }
  if (results < 0) return lua_error(L);
  return results;
}

// Calls the function below `nargs` arguments on top of L's stack in protected mode. On failure
// returns false and sets `message`; the stack is left as lua_pcall leaves it, minus the error.
bool protected_call(lua_State* L, int nargs, int nresults, std::string& message);

}  // namespace kataribe::detail
