// The limits of a script state: an allocator that holds the Lua state under its memory limit, and a
// count hook that holds each call into the state to its instruction budget.
//
// Lua counts the instructions of each thread on its own and calls the hook when that count runs
// out; what a thread ran since its last hook is nowhere to be read. So the budget is charged ahead:
// every count a thread is given is charged as it is given, and what the thread does not run of it
// is lost. A thread's count is given afresh at every resume (start_count), small at first and
// growing by a quarter at each hook up to instructions_per_count, so that a coroutine that runs a
// few instructions is charged about as few, and one that runs long calls the hook seldom. The
// thread that makes a call (the main thread, or the one inside a host operation) goes on with the
// count it has: at most instructions_per_count of a call are charged to the one before.
//
// Once the budget is spent the call fails whatever thread runs: the thread that found it spent
// raises at each of its instructions from then on (a pcall cannot run on), and every resume, the
// counted coroutine functions below and the runtime's own, fails the thread that resumed as soon as
// it gets control back.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "dialog_core.h"
#include "lua_boundary.h"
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

namespace {

// The count a thread is given as it is resumed.
constexpr int first_count = 100;

int next_count(int counted) {
  return counted < first_count ? first_count
                               : std::min(counted + counted / 4, instructions_per_count);
}

// Charges `count` instructions, or what is left of the budget if that is less: the count given. 0
// once the budget is spent.
int charge(state_impl& state, int count) {
  if (state.spent) return 0;
  if (state.instructions_left == 0) {
    state.spent = true;
    return 0;
  }
  auto given = static_cast<int>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(count), state.instructions_left));
  state.instructions_left -= static_cast<std::uint64_t>(given);
  return given;
}

// The limit's error, where the innermost Lua function on `at` stands.
struct limit_text {
  char text[sizeof(position_text) + 80];
};
limit_text limit_error(state_impl& state, lua_State* at) {
  limit_text error{};
  std::snprintf(error.text, sizeof error.text,
                "%sran past the limit of %llu instructions for one call", where(at).text,
                static_cast<unsigned long long>(state.limits.instructions));
  return error;
}

// lcorolib's auxresume, counted: moves `nargs` arguments from L to co and resumes it; the count of
// results moved back, or -1 with the error on L. Raises the limit's error in L once the budget is
// spent, before or during the resume.
int counted_resume(lua_State* L, lua_State* co, int nargs) {
  if (!start_count(co)) return raise_spent(L);
  if (!lua_checkstack(co, nargs)) {
    lua_pushliteral(L, "too many arguments to resume");
    return -1;
  }
  lua_xmove(L, co, nargs);
  int nres = 0;
  int status = lua_resume(co, L, nargs, &nres);
  bool ran = status == LUA_OK || status == LUA_YIELD;
  if (budget_spent(L)) {
    if (ran) lua_pop(co, nres);
    return raise_spent(L);
  }
  if (!ran) {
    lua_xmove(co, L, 1);
    return -1;
  }
  if (!lua_checkstack(L, nres + 1)) {
    lua_pop(co, nres);
    lua_pushliteral(L, "too many results to resume");
    return -1;
  }
  lua_xmove(co, L, nres);
  return nres;
}

lua_State* check_coroutine(lua_State* L, int index) {
  lua_State* co = lua_tothread(L, index);
  luaL_argexpected(L, co != nullptr, index, "coroutine");
  return co;
}

// coroutine.resume(co, ...)
int l_resume(lua_State* L) {
  lua_State* co = check_coroutine(L, 1);
  int results = counted_resume(L, co, lua_gettop(L) - 1);
  lua_pushboolean(L, results >= 0);
  lua_insert(L, results >= 0 ? -(results + 1) : -2);
  return results >= 0 ? results + 1 : 2;
}

// The function that coroutine.wrap gives. upvalue: the coroutine
int l_wrapped(lua_State* L) {
  lua_State* co = lua_tothread(L, lua_upvalueindex(1));
  int results = counted_resume(L, co, lua_gettop(L));
  if (results >= 0) return results;
  int status = lua_status(co);
  if (status != LUA_OK && status != LUA_YIELD) {  // it failed: its to-be-closed variables close
    status = lua_resetthread(co);
    lua_xmove(co, L, 1);
    if (budget_spent(L)) return raise_spent(L);
  }
  if (status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

// coroutine.wrap(f)
int l_wrap(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_State* co = lua_newthread(L);
  lua_pushvalue(L, 1);
  lua_xmove(L, co, 1);
  lua_pushcclosure(L, l_wrapped, 1);
  return 1;
}

// What coroutine.status says of co, as seen from L.
const char* status_of(lua_State* L, lua_State* co) {
  if (L == co) return "running";
  lua_Debug ar;
  switch (lua_status(co)) {
    case LUA_YIELD: return "suspended";
    case LUA_OK:
      if (lua_getstack(co, 0, &ar)) return "normal";
      return lua_gettop(co) == 0 ? "dead" : "suspended";
    default: return "dead";
  }
}

// coroutine.close(co): its to-be-closed variables run on the count that closing it starts.
int l_close(lua_State* L) {
  lua_State* co = check_coroutine(L, 1);
  const char* status = status_of(L, co);
  if (status[0] == 'r' || status[0] == 'n') {
    return luaL_error(L, "cannot close a %s coroutine", status);
  }
  if (!start_count(co)) return raise_spent(L);
  int closed = lua_resetthread(co);
  if (budget_spent(L)) return raise_spent(L);
  lua_pushboolean(L, closed == LUA_OK);
  if (closed == LUA_OK) return 1;
  lua_xmove(co, L, 1);
  return 2;
}

}  // namespace

void count_instructions(lua_State* L, lua_Debug*) {
  state_impl& state = state_of(L);
  if (state.limits.instructions == 0) {  // no budget: the thread runs on without the hook
    lua_sethook(L, nullptr, 0, 0);
    return;
  }
  int counted = lua_gethookcount(L);
  int count = charge(state, next_count(counted));
  if (count == 0) {
    raise_spent(L);
    return;
  }
  if (count != counted) lua_sethook(L, count_instructions, LUA_MASKCOUNT, count);
}

void mark_spent(lua_State* L) { lua_sethook(L, count_instructions, LUA_MASKCOUNT, 1); }

int raise_spent(lua_State* L) {
  mark_spent(L);
  lua_pushstring(L, limit_error(state_of(L), L).text);
  return lua_error(L);
}

bool start_count(lua_State* co) {
  state_impl& state = state_of(co);
  if (state.limits.instructions == 0) return true;
  int count = charge(state, first_count);
  if (count == 0) return false;
  lua_sethook(co, count_instructions, LUA_MASKCOUNT, count);
  return true;
}

bool budget_spent(lua_State* L) { return state_of(L).spent; }

void stop_spent(lua_State* L, lua_State* co) {
  mark_spent(L);
  int status = lua_status(co);
  lua_Debug ar;
  if (co == L || (status != LUA_YIELD && (status != LUA_OK || lua_getstack(co, 0, &ar)))) return;
  mark_spent(co);                                   // its __close handlers raise at once
  push_text(L, limit_error(state_of(L), co).text);  // or, short of memory, the memory error
  fail_script(L, co);
}

void count_coroutines(lua_State* L) {
  static const luaL_Reg counted[] = {
      {"resume", l_resume}, {"wrap", l_wrap}, {"close", l_close}, {nullptr, nullptr}};
  lua_getglobal(L, LUA_COLIBNAME);
  luaL_setfuncs(L, counted, 0);
  lua_pop(L, 1);
}

}  // namespace kataribe::detail
