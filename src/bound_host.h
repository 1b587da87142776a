// The operations of a C++ host bound as `dialog` and `scene` (bind_host.cpp installs them).
//
// Each operation is defined once: the argument types it takes and the method it runs. Its closure
// checks its arguments first (raising Lua errors while no C++ object lives), then runs the method
// with the C++ host guarded. call_bound runs the same method for a verb or a stepper that found the
// closure, without calling it; it is inline so that each caller's operation folds to its own case.
// Nothing here needs the state around the host calls (host_calls.h): dialog_core.so builds the
// same verbs, and they never find a closure of a binding there.
#pragma once

#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <lua.hpp>

#include "dialog_core.h"
#include "host_calls.h"
#include "lua_boundary.h"

namespace kataribe::detail {

// What a direct call of an operation gives: the truth of the method's answer (0 or 1), declined or
// raised; and whether the host entered the Lua state meanwhile, so that what the caller read raw
// before it may have changed.
struct direct_answer {
  int value;
  bool entered;
};

}  // namespace kataribe::detail

namespace kataribe::detail::host_ops {

// Argument types, a letter an argument: 's' text, 'i' integer in the range of int.
inline constexpr char no_arguments[] = "";
inline constexpr char one_integer[] = "i";
inline constexpr char two_texts[] = "ss";
inline constexpr char line_types[] = "ssiss";
inline constexpr char question_types[] = "ssissssss";

inline constexpr int own_arguments[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

inline bool in_int_range(lua_Integer value) { return value >= INT_MIN && value <= INT_MAX; }

// Checks the closure's own argument `index` against `type` (see read_arguments), raising the usual
// argument error.
inline void check_type(lua_State* L, char type, int index) {
  if (type == 's') {
    if (lua_type(L, index) != LUA_TSTRING) luaL_typeerror(L, index, "string");
    return;
  }
  if (!lua_isinteger(L, index)) luaL_typeerror(L, index, "integer");
  if (!in_int_range(lua_tointeger(L, index))) luaL_argerror(L, index, "integer out of range");
}

inline std::string_view text(lua_State* L, int index) {
  size_t size = 0;
  const char* data = lua_tolstring(L, index, &size);
  return {data, size};
}

// Raises the argument error of the first argument at the stack indexes `at` that has not its type,
// as an error of the running C function's own argument at that index.
template <const char* Types>
int argument_error(lua_State* L, const int* at) {
  for (int i = 0; Types[i] != '\0'; ++i) check_type(L, Types[i], at[i]);
  return luaL_error(L, "bad arguments");  // not reached: one of them has another type
}

// An argument as a method takes it: a text ('s') or an integer in the range of int ('i'). Left
// uninitialized until read.
struct argument {
  const char* data;
  size_t size;
  int integer;
  std::string_view text() const { return {data, size}; }
};

// The arguments an operation of `N` of them reads before its method runs. An operation without
// arguments holds none and hands its method none (a null pointer).
template <int N>
struct argument_list {
  argument at[N];
  argument* data() { return at; }
};
template <>
struct argument_list<0> {
  argument* data() { return nullptr; }
};

// Reads the argument at `index` of the type `Type` into `out`: false where it has another type.
template <char Type>
[[gnu::always_inline]] inline bool read_argument(lua_State* L, int index, argument& out) {
  if constexpr (Type == 's') {
    if (lua_type(L, index) != LUA_TSTRING) return false;
    out.data = lua_tolstring(L, index, &out.size);
  } else {
    if (!lua_isinteger(L, index)) return false;
    lua_Integer value = lua_tointeger(L, index);
    if (!in_int_range(value)) return false;
    out.integer = static_cast<int>(value);
  }
  return true;
}

template <const char* Types, size_t... I>
[[gnu::always_inline]] inline bool read_arguments([[maybe_unused]] lua_State* L,
                                                  [[maybe_unused]] const int* at,
                                                  [[maybe_unused]] argument* out,
                                                  std::index_sequence<I...>) {
  return (read_argument<Types[I]>(L, at[I], out[I]) && ...);
}

// Reads the arguments at the stack indexes `at`, of the types `Types`, into `out`: false where one
// has another type.
template <const char* Types>
[[gnu::always_inline]] inline bool read_arguments(lua_State* L, const int* at, argument* out) {
  return read_arguments<Types>(L, at, out,
                               std::make_index_sequence<std::char_traits<char>::length(Types)>());
}

inline line_content line(const argument* a) {
  return {a[0].text(), a[1].text(), static_cast<side>(a[2].integer), a[3].text(), a[4].text()};
}

// A method takes its arguments, of the types checked, and gives the truth of the host's answer
// (false for an operation without one).
using method = bool (*)(host_binding& h, const argument* a);

inline bool create(host_binding& h, const argument* a) {
  h.presenter->create(static_cast<display_mode>(a[0].integer));
  return false;
}
inline bool destroy(host_binding& h, const argument*) {
  h.presenter->destroy();
  return false;
}
inline bool set_content(host_binding& h, const argument* a) {
  h.presenter->set_content(line(a));
  return false;
}
inline bool set_question(host_binding& h, const argument* a) {
  h.presenter->set_question(line(a), {a[5].text(), a[6].text()}, {a[7].text(), a[8].text()});
  return false;
}
inline bool play_voice(host_binding& h, const argument* a) {
  h.presenter->play_voice(a[0].text(), a[1].text());
  return false;
}
inline bool flash(host_binding& h, const argument*) { return h.presenter->flash(); }
inline bool redflash(host_binding& h, const argument*) { return h.presenter->redflash(); }
inline bool shake(host_binding& h, const argument*) { return h.presenter->shake(); }
inline bool blackout(host_binding& h, const argument* a) {
  return h.presenter->blackout(a[0].integer);
}
inline bool off(host_binding& h, const argument* a) {
  return h.presenter->off(static_cast<side>(a[0].integer));
}
inline bool is_skipping(host_binding& h, const argument*) { return h.presenter->is_skipping(); }
inline bool suspend(host_binding& h, const argument*) {
  h.controller->suspend();
  return false;
}
inline bool suspended(host_binding& h, const argument*) { return h.controller->suspended(); }
template <void (stage_controller::*Continuation)()>
bool continuation(host_binding& h, const argument*) {
  (h.controller->*Continuation)();
  return false;
}

// Runs `body` against the host with `L` as the calling thread: its result, or -1 with the error of
// a host that threw on the stack.
template <class Body>
[[gnu::always_inline]] inline int run(lua_State* L, host_binding& h, Body&& body) {
  return caught(L, [&] {
    active_scope scope(*h.calls, L);
    return body();
  });
}

// The binding of the closure at `function`, if that is `closure`. A state's closures all hold its
// one binding, so the state's own serves without reading the upvalue.
inline host_binding* bound(lua_State* L, int function, lua_CFunction closure) {
  if (lua_tocfunction(L, function) != closure) return nullptr;
  host_calls& calls = calls_of(L);
  return calls.direct_calls ? &calls.host : nullptr;
}

// Makes the direct call `call` of an operation of `h`, noting whether the host entered the Lua
// state while it ran.
template <class Call>
[[gnu::always_inline]] inline direct_answer answer(host_binding& h, Call&& call) {
  host_cache::count before = h.calls->cache.now();
  int value = call();
  return {value, !h.calls->cache.unchanged_since(before)};
}

template <method Method, const char* Types = no_arguments, bool Answers = false>
struct operation {
  static constexpr int arity = static_cast<int>(std::char_traits<char>::length(Types));

  static int closure(lua_State* L) {
    argument_list<arity> a;
    if (!read_arguments<Types>(L, own_arguments, a.data())) {
      return argument_error<Types>(L, own_arguments);
    }
    host_binding& h = *static_cast<host_binding*>(lua_touserdata(L, lua_upvalueindex(1)));
    int answer = run(L, h, [&] { return static_cast<int>(Method(h, a.data())); });
    if (answer < 0) return lua_error(L);
    if (!Answers) return 0;
    lua_pushboolean(L, answer);
    return 1;
  }

  static direct_answer direct(lua_State* L, int function, const int* at, lua_State* caller) {
    host_binding* h = bound(L, function, closure);
    if (h == nullptr) return {declined, false};
    argument_list<arity> a;
    if (!read_arguments<Types>(L, at, a.data())) return {declined, false};
    return answer(*h, [&] { return call(caller, *h, a.data()); });
  }

  // Raises the argument error of the arguments at `at` if the value at `function` is this
  // operation's closure and they have not the types it takes.
  static void check(lua_State* L, int function, const int* at) {
    argument_list<arity> a;
    if (lua_tocfunction(L, function) == closure && !read_arguments<Types>(L, at, a.data())) {
      argument_error<Types>(L, at);
    }
  }

  // Runs the method for `caller`: the truth of its answer, or raised.
  static int call(lua_State* caller, host_binding& h, const argument* a) {
    int answer = run(caller, h, [&] { return static_cast<int>(Method(h, a)); });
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

  static direct_answer direct(lua_State* L, int function, const int* at, lua_State* caller) {
    host_binding* h = bound(L, function, closure);
    if (h == nullptr) return {declined, false};
    return answer(*h, [&] {
      int equal = run(caller, *h, [&] {
        std::optional<std::string> id = h->presenter->get_selected_id();
        return static_cast<int>(id && lua_type(L, at[0]) == LUA_TSTRING && *id == text(L, at[0]));
      });
      return equal < 0 ? raised : equal;
    });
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
inline direct_answer call_bound(lua_State* L, int function, host_op op, const int* at,
                                lua_State* caller) {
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
  return {declined, false};
}

// Where the value at `function` is the binding's own C function for `op` (called directly or not)
// and the arguments at the stack indexes `at` have not the types it takes, raises their argument
// error as that of the running C function, a verb, with the verb's own argument numbers: `at` holds
// them (`bad argument #5 to 'say'`), and the error shows where the script calling it stands.
inline void check_bound_arguments(lua_State* L, int function, host_op op, const int* at) {
  using namespace host_ops;
  switch (op) {
    case host_op::set_content: return set_content_op::check(L, function, at);
    case host_op::set_question: return set_question_op::check(L, function, at);
    case host_op::play_voice: return play_voice_op::check(L, function, at);
    case host_op::blackout: return blackout_op::check(L, function, at);
    case host_op::off: return off_op::check(L, function, at);
    default: return;  // no arguments
  }
}

// call_bound for the thread that the function and its arguments are on.
inline direct_answer call_bound(lua_State* L, int function, host_op op, const int* at) {
  return call_bound(L, function, op, at, L);
}

// Notes that the script L is about to pause, the value at `function` being what a raw read of
// scene.suspended finds now: if it is the bound operation, the next stepper call may ask the host
// without reading it again. A pause that cannot yield notes nothing.
inline void note_pause(lua_State* L, int function) {
  if (host_ops::bound(L, function, host_ops::suspended_op::closure) && lua_isyieldable(L)) {
    calls_of(L).cache.pausing(L);
  }
}

// Asks the bound scene.suspended for `caller`: 0 or 1, or raised.
inline int ask_suspended(lua_State* caller, host_calls& calls) {
  return host_ops::suspended_op::call(caller, calls.host, nullptr);
}

}  // namespace kataribe::detail
