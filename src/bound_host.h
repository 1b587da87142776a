// The operations of a C++ host bound as `dialog` and `scene` (bind_host.cpp installs them).
//
// Each operation is defined once: the argument types it takes and the method it runs. Its closure
// checks its arguments first (raising Lua errors while no C++ object lives), then runs the method
// with the C++ host guarded. call_bound runs the same method for a verb or a stepper that found the
// closure, without calling it; it is inline so that each caller's operation folds to its own case.
#pragma once

#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "dialog_core.h"
#include "lua_boundary.h"
#include "state_impl.h"

namespace kataribe::detail::host_ops {

// Argument types, a letter an argument: 's' text, 'i' integer in the range of int.
inline constexpr char no_arguments[] = "";
inline constexpr char one_integer[] = "i";
inline constexpr char two_texts[] = "ss";
inline constexpr char line_types[] = "ssiss";
inline constexpr char question_types[] = "ssissssss";

inline constexpr int own_arguments[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

inline bool in_int_range(lua_State* L, int index) {
  lua_Integer value = lua_tointeger(L, index);
  return value >= INT_MIN && value <= INT_MAX;
}

inline bool has_type(lua_State* L, char type, int index) {
  if (type == 's') return lua_type(L, index) == LUA_TSTRING;
  return lua_isinteger(L, index) && in_int_range(L, index);
}

// has_type for the closure's own argument `index`, raising the usual argument error.
inline void check_type(lua_State* L, char type, int index) {
  if (type == 's') {
    if (lua_type(L, index) != LUA_TSTRING) luaL_typeerror(L, index, "string");
    return;
  }
  if (!lua_isinteger(L, index)) luaL_typeerror(L, index, "integer");
  if (!in_int_range(L, index)) luaL_argerror(L, index, "integer out of range");
}

inline std::string_view text(lua_State* L, int index) {
  size_t size = 0;
  const char* data = lua_tolstring(L, index, &size);
  return {data, size};
}

inline int integer(lua_State* L, int index) { return static_cast<int>(lua_tointeger(L, index)); }

inline line_content line(lua_State* L, const int* at) {
  return {text(L, at[0]), text(L, at[1]), static_cast<side>(integer(L, at[2])), text(L, at[3]),
          text(L, at[4])};
}

// A method reads its arguments, of the types checked, at the stack indexes `at` and gives the truth
// of the host's answer (false for an operation without one).
using method = bool (*)(host_binding& h, lua_State* L, const int* at);

inline bool create(host_binding& h, lua_State* L, const int* at) {
  h.presenter->create(static_cast<display_mode>(integer(L, at[0])));
  return false;
}
inline bool destroy(host_binding& h, lua_State*, const int*) {
  h.presenter->destroy();
  return false;
}
inline bool set_content(host_binding& h, lua_State* L, const int* at) {
  h.presenter->set_content(line(L, at));
  return false;
}
inline bool set_question(host_binding& h, lua_State* L, const int* at) {
  h.presenter->set_question(line(L, at), {text(L, at[5]), text(L, at[6])},
                            {text(L, at[7]), text(L, at[8])});
  return false;
}
inline bool play_voice(host_binding& h, lua_State* L, const int* at) {
  h.presenter->play_voice(text(L, at[0]), text(L, at[1]));
  return false;
}
inline bool flash(host_binding& h, lua_State*, const int*) { return h.presenter->flash(); }
inline bool redflash(host_binding& h, lua_State*, const int*) { return h.presenter->redflash(); }
inline bool shake(host_binding& h, lua_State*, const int*) { return h.presenter->shake(); }
inline bool blackout(host_binding& h, lua_State* L, const int* at) {
  return h.presenter->blackout(integer(L, at[0]));
}
inline bool off(host_binding& h, lua_State* L, const int* at) {
  return h.presenter->off(static_cast<side>(integer(L, at[0])));
}
inline bool is_skipping(host_binding& h, lua_State*, const int*) { return h.presenter->is_skipping(); }
inline bool suspend(host_binding& h, lua_State*, const int*) {
  h.controller->suspend();
  return false;
}
inline bool suspended(host_binding& h, lua_State*, const int*) { return h.controller->suspended(); }
template <void (stage_controller::*Continuation)()>
bool continuation(host_binding& h, lua_State*, const int*) {
  (h.controller->*Continuation)();
  return false;
}

// Runs `body` against the host with `L` as the calling thread: its result, or -1 with the error of
// a host that threw on the stack.
template <class Body>
[[gnu::always_inline]] inline int run(lua_State* L, host_binding& h, Body&& body) {
  return caught(L, [&] {
    active_scope scope(*h.state, L);
    return body();
  });
}

// The binding of the closure at `function`, if that is `closure`. A state's closures all hold its
// one binding, so the state's own serves without reading the upvalue.
inline host_binding* bound(lua_State* L, int function, lua_CFunction closure) {
  if (lua_tocfunction(L, function) != closure) return nullptr;
  state_impl& state = state_of(L);
  return state.direct_calls ? &state.host : nullptr;
}

template <method Method, const char* Types = no_arguments, bool Answers = false>
struct operation {
  static int closure(lua_State* L) {
    for (int i = 0; Types[i] != '\0'; ++i) check_type(L, Types[i], i + 1);
    host_binding& h = *static_cast<host_binding*>(lua_touserdata(L, lua_upvalueindex(1)));
    int answer = run(L, h, [&] { return static_cast<int>(Method(h, L, own_arguments)); });
    if (answer < 0) return lua_error(L);
    if (!Answers) return 0;
    lua_pushboolean(L, answer);
    return 1;
  }

  static int direct(lua_State* L, int function, const int* at, lua_State* caller) {
    host_binding* h = bound(L, function, closure);
    if (h == nullptr) return declined;
    for (int i = 0; Types[i] != '\0'; ++i) {
      if (!has_type(L, Types[i], at[i])) return declined;
    }
    int answer = run(caller, *h, [&] { return static_cast<int>(Method(*h, L, at)); });
    return answer < 0 ? raised : answer;
  }
};

// get_selected_id answers a text, or nothing for nullopt. Called directly, it compares the id with
// the reply filter at at[0] instead.
struct get_selected_id {
  static int closure(lua_State* L) {
    host_binding& h = *static_cast<host_binding*>(lua_touserdata(L, lua_upvalueindex(1)));
    int results = run(L, h, [&] {
      std::optional<std::string> id = h.presenter->get_selected_id();
      if (!id) return 0;
      return push_text(L, *id) == LUA_OK ? 1 : -1;
    });
    return results < 0 ? lua_error(L) : results;
  }

  static int direct(lua_State* L, int function, const int* at, lua_State* caller) {
    host_binding* h = bound(L, function, closure);
    if (h == nullptr) return declined;
    int equal = run(caller, *h, [&] {
      std::optional<std::string> id = h->presenter->get_selected_id();
      return static_cast<int>(id && lua_type(L, at[0]) == LUA_TSTRING && *id == text(L, at[0]));
    });
    return equal < 0 ? raised : equal;
  }
};

using create_op = operation<create, one_integer>;
using destroy_op = operation<destroy>;
using set_content_op = operation<set_content, line_types>;
using set_question_op = operation<set_question, question_types>;
using play_voice_op = operation<play_voice, two_texts>;
using flash_op = operation<flash, no_arguments, true>;
using redflash_op = operation<redflash, no_arguments, true>;
using shake_op = operation<shake, no_arguments, true>;
using blackout_op = operation<blackout, one_integer, true>;
using off_op = operation<off, one_integer, true>;
using is_skipping_op = operation<is_skipping, no_arguments, true>;
using suspend_op = operation<suspend>;
using suspended_op = operation<suspended, no_arguments, true>;

}  // namespace kataribe::detail::host_ops

namespace kataribe::detail {

// Calls the operation `op` of the library's C++ binding without lua_call, when the value at
// `function` is the binding's own C function for it and the arguments at the stack indexes `at`
// have the types it takes; gives the truth of the method's answer (for get_selected_id: whether
// the id is the text at at[0]). Otherwise declined. Never raises: a host that threw gives raised,
// with its error on the stack of `caller`, the thread that the method runs for.
inline int call_bound(lua_State* L, int function, host_op op, const int* at, lua_State* caller) {
  using namespace host_ops;
  switch (op) {
    case host_op::is_skipping: return is_skipping_op::direct(L, function, at, caller);
    case host_op::get_selected_id: return get_selected_id::direct(L, function, at, caller);
    case host_op::set_content: return set_content_op::direct(L, function, at, caller);
    case host_op::set_question: return set_question_op::direct(L, function, at, caller);
    case host_op::play_voice: return play_voice_op::direct(L, function, at, caller);
    case host_op::flash: return flash_op::direct(L, function, at, caller);
    case host_op::redflash: return redflash_op::direct(L, function, at, caller);
    case host_op::shake: return shake_op::direct(L, function, at, caller);
    case host_op::blackout: return blackout_op::direct(L, function, at, caller);
    case host_op::off: return off_op::direct(L, function, at, caller);
    case host_op::suspend: return suspend_op::direct(L, function, at, caller);
    case host_op::suspended: return suspended_op::direct(L, function, at, caller);
  }
  return declined;
}

// call_bound for the thread that the function and its arguments are on.
inline int call_bound(lua_State* L, int function, host_op op, const int* at) {
  return call_bound(L, function, op, at, L);
}

}  // namespace kataribe::detail
