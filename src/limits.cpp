// The limits of a script state: an allocator that holds the Lua state under its memory limit, and a
// count hook that holds each call into the state to its instruction budget.
//
// The hook is set on the main thread when the state is made; every thread made later takes it over
// (lua_newthread copies the hook), so a script's coroutine counts against the same budget.

#include <cstdlib>

#include "state_impl.h"

namespace kataribe::detail {

void* allocate(void* ud, void* block, std::size_t old_size, std::size_t new_size) {
  auto& state = *static_cast<state_impl*>(ud);
  std::size_t old = block != nullptr ? old_size : 0;  // without a block, old_size is a type tag
  if (new_size == 0) {
    std::free(block);
    state.memory_used -= old;
    return nullptr;
  }
  std::size_t ceiling = state.limits.memory;
  if (new_size > old && ceiling != 0 && state.memory_used - old + new_size > ceiling) {
    return nullptr;  // Lua collects garbage and tries once more before it fails
  }
  void* grown = std::realloc(block, new_size);
  if (grown != nullptr) state.memory_used = state.memory_used - old + new_size;
  return grown;
}

// Each thread counts `lua_gethookcount` instructions between two calls. Once the budget is spent
// the hook raises at every instruction of the thread, so that a script cannot catch the error
// with pcall and run on; the next call's budget puts the thread back to the usual count.
void count_instructions(lua_State* L, lua_Debug*) {
  state_impl& state = state_of(L);
  auto counted = static_cast<std::uint64_t>(lua_gethookcount(L));
  if (state.limits.instructions == 0 || state.instructions_left >= counted) {
    state.instructions_left -= state.limits.instructions == 0 ? 0 : counted;
    if (counted != instructions_per_count) {
      lua_sethook(L, count_instructions, LUA_MASKCOUNT, instructions_per_count);
    }
    return;
  }
  state.instructions_left = 0;
  if (counted != 1) lua_sethook(L, count_instructions, LUA_MASKCOUNT, 1);
  lua_Debug ar;
  if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
    lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
  } else {
    lua_pushliteral(L, "");
  }
  lua_pushfstring(L, "ran past the limit of %I instructions for one call",
                  static_cast<lua_Integer>(state.limits.instructions));
  lua_concat(L, 2);
  lua_error(L);
}

}  // namespace kataribe::detail
