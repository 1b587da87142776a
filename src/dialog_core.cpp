// dialog_core: the coroutine wrapper `docoroutine`, its stepper, and the eight dialog verbs.
//
// Plain Lua C API and nothing that owns a destructor: host operations may raise straight through
// these frames. Every host call looks `dialog` or `scene` and the operation up afresh, reading as
// Lua's `dialog.op` reads (a table the verb read raw before is taken again while nothing can have
// changed the globals since); an operation found to be a closure of the library's C++ binding is
// run by call_bound, anything else is called with lua_call.

#include "dialog_core.h"

#include <initializer_list>
#include <iterator>

#include "bound_host.h"
#include "lua_boundary.h"

namespace kataribe::detail {
namespace {

// Every verb and the stepper close over the global table and the names they look up in it, interned
// once: reading `dialog`, `scene`, `co` and the host operations afresh at each call then costs no
// string building or comparison. Upvalue 1 is the global table, upvalue 1 + n the name n.
enum name : int { k_dialog = 1, k_scene, k_co, k_first_op, k_count = k_first_op + host_op_count };
constexpr int upvalues = k_count;

constexpr const char* names[k_count] = {
    nullptr,       "dialog",
    "scene",       current_script_slot,
    "is_skipping", "get_selected_id",
    "set_content", "set_question",
    "play_voice",  "flash",
    "redflash",    "shake",
    "blackout",    "off",
    "suspend",     "suspended",
};

constexpr int globals = lua_upvalueindex(1);
constexpr int key(int n) { return lua_upvalueindex(1 + n); }
constexpr int op_name(host_op op) { return k_first_op + static_cast<int>(op); }

// Pushes t[k] for the table at `t` (absolute or an upvalue) as Lua's t[k] reads it: the raw value,
// and only where that is nil, lua_gettable with its metamethods. Returns the type pushed.
int get(lua_State* L, int t, int k) {
  lua_pushvalue(L, k);
  int type = lua_rawget(L, t);
  if (type != LUA_TNIL) return type;
  lua_pop(L, 1);
  lua_pushvalue(L, k);
  return lua_gettable(L, t);
}

// The host tables that a verb has read raw, at their stack indexes (0 for none). Such a table is
// what a new read would find until something may have changed the globals: a host call through
// Lua, a metamethod, or a bound host that entered the Lua state (host_cache). And whether an
// operation found may be a bound one at all: not before a C++ host has been bound.
class found {
 public:
  const bool bound_hosts = any_host_bound.load(std::memory_order_relaxed);

  int table(name n) const { return at_[n]; }
  void keep(name n, int index) { at_[n] = index; }
  void forget() { at_[k_dialog] = at_[k_scene] = 0; }

 private:
  int at_[k_scene + 1] = {};
};

// Pushes the operation `op` of the host table `table`, read as Lua's `table.op` reads: the raw
// value, and only where that is nil, lua_gettable with its metamethods. The table is pushed too
// unless `f` has it: stack: [+table], +op.
[[gnu::always_inline]] inline void push_op(lua_State* L, name table, host_op op, found& f) {
  int t = f.table(table);
  int type = LUA_TTABLE;
  if (t == 0) {
    lua_pushvalue(L, key(table));
    type = lua_rawget(L, globals);
    t = lua_gettop(L);
    if (type == LUA_TTABLE) {
      f.keep(table, t);
    } else if (type == LUA_TNIL) {
      lua_pop(L, 1);
      lua_pushvalue(L, key(table));
      type = lua_gettable(L, globals);
      f.forget();  // a metamethod may have run
      if (type == LUA_TNIL) luaL_error(L, "host interface '%s' is not set", names[table]);
    }
  }
  lua_pushvalue(L, key(op_name(op)));
  if (type == LUA_TTABLE) {
    if (lua_rawget(L, t) != LUA_TNIL) return;
    lua_pop(L, 1);
    lua_pushvalue(L, key(op_name(op)));
  }
  lua_gettable(L, t);
  f.forget();
}

// Runs the operation on top of the stack through call_bound, raising what the host threw.
template <host_op Op>
[[gnu::always_inline]] inline int call_direct(lua_State* L, const int* at, found& f) {
  if (!f.bound_hosts) return declined;
  direct_answer answer = call_bound(L, -1, Op, at);
  if (answer.value == raised) lua_error(L);
  if (answer.entered) f.forget();
  return answer.value;
}

// Calls table.op with the verb's arguments at the stack indexes `at`, exactly as the script passed
// them; with `answer`, returns the truth of its first result.
//
// A host call leaves the table, and the answer, on the verb's stack: a verb returns or yields none
// of it. Each verb stays within the LUA_MINSTACK slots that Lua guarantees a C function: its arity,
// two slots for each host call made, and the arguments of the one in progress, and one more at a
// pause.
template <host_op Op>
[[gnu::always_inline]] inline bool call_op(lua_State* L, name table, const int* at, int nargs,
                                           found& f, bool answer = false) {
  push_op(L, table, Op, f);
  int direct = call_direct<Op>(L, at, f);
  if (direct != declined) return direct;
  f.forget();
  if (f.bound_hosts) check_bound_arguments(L, -1, Op, at);
  for (int i = 0; i < nargs; ++i) lua_pushvalue(L, at[i]);
  lua_call(L, nargs, answer ? 1 : 0);
  return answer && lua_toboolean(L, -1);
}

template <host_op Op>
[[gnu::always_inline]] inline bool ask(lua_State* L, name table, found& f) {
  return call_op<Op>(L, table, nullptr, 0, f, true);
}

// Makes a closure of `f` over the upvalues of the running verb.
void push_sibling(lua_State* L, lua_CFunction f) {
  luaL_checkstack(L, upvalues, "closure");
  for (int i = 1; i <= upvalues; ++i) lua_pushvalue(L, lua_upvalueindex(i));
  lua_pushcclosure(L, f, upvalues);
}

[[gnu::always_inline]] inline bool skipping(lua_State* L, found& f) {
  return ask<host_op::is_skipping>(L, k_dialog, f);
}

// The one pause: suspend the stage, then yield out of the verb. The body resumes inside the verb,
// which then returns to it. Where a C++ host is bound and scene.suspended can be read raw in the
// table that gave scene.suspend, the bound host learns what it is, for the next stepper call.
[[gnu::always_inline]] inline int pause(lua_State* L, found& f) {
  call_op<host_op::suspend>(L, k_scene, nullptr, 0, f);
  if (int scene = f.table(k_scene); scene != 0 && f.bound_hosts) {
    lua_pushvalue(L, key(op_name(host_op::suspended)));
    lua_rawget(L, scene);
    note_pause(L, -1);
  }
  return lua_yield(L, 0);
}

// A line shows when its filter is empty, or when the presenter reports a string equal to it.
bool shows(lua_State* L, int selected, found& f) {
  if (lua_type(L, selected) == LUA_TSTRING && lua_rawlen(L, selected) == 0) return true;
  push_op(L, k_dialog, host_op::get_selected_id, f);
  int equal = call_direct<host_op::get_selected_id>(L, &selected, f);
  if (equal != declined) return equal;
  f.forget();
  lua_call(L, 0, 1);
  return lua_type(L, -1) == LUA_TSTRING && lua_type(L, selected) == LUA_TSTRING &&
         lua_rawequal(L, -1, selected);
}

constexpr int arguments[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // a verb's own, in order

// say(name, card, position, selected, message, face)
int l_say(lua_State* L) {
  static constexpr int line[] = {1, 2, 3, 5, 6};  // every argument but the filter goes to the host
  if (lua_gettop(L) != 6) lua_settop(L, 6);
  found f;
  if (skipping(L, f) || !shows(L, 4, f)) return 0;
  call_op<host_op::set_content>(L, k_dialog, line, 5, f);
  return pause(L, f);
}

// question(name, card, position, message, face, id1, text1, id2, text2): asked even while skipping.
int l_question(lua_State* L) {
  lua_settop(L, 9);
  found f;
  call_op<host_op::set_question>(L, k_dialog, arguments, 9, f);
  return pause(L, f);
}

// play_voice(card, name): never pauses.
int l_play_voice(lua_State* L) {
  lua_settop(L, 2);
  found f;
  if (!skipping(L, f)) call_op<host_op::play_voice>(L, k_dialog, arguments, 2, f);
  return 0;
}

// The effect verbs pause only when the presenter answers that the script must wait.
template <host_op Op, int Arity>
int effect(lua_State* L) {
  lua_settop(L, Arity);
  found f;
  if (skipping(L, f) || !call_op<Op>(L, k_dialog, arguments, Arity, f, true)) return 0;
  return pause(L, f);
}

constexpr lua_CFunction l_flash = effect<host_op::flash, 0>;
constexpr lua_CFunction l_redflash = effect<host_op::redflash, 0>;
constexpr lua_CFunction l_blackout = effect<host_op::blackout, 1>;
constexpr lua_CFunction l_shake = effect<host_op::shake, 0>;
constexpr lua_CFunction l_off = effect<host_op::off, 1>;

// Registry key of the last failure of a current script: a table of the script, its error value
// (the key's address, as light userdata, stands for a nil error), and where it stood ("module:line:
// ", or false), set in place, which takes no memory.
const char failure_key = 0;
enum failure_field : int { failed_script = 1, failure_error, failure_place };
constexpr int failure_fields = failure_place;

// Whether the slot is known to hold another script than `co`, read raw (a slot behind a metatable
// is not known). Pushes nothing; takes no memory: the name is interned, as the verbs hold it.
bool other_current(lua_State* co) {
  if (!lua_checkstack(co, 2)) return false;
  lua_rawgeti(co, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushstring(co, current_script_slot);
  lua_rawget(co, -2);
  bool other = lua_type(co, -1) == LUA_TTHREAD && lua_tothread(co, -1) != co;
  lua_pop(co, 2);
  return other;
}

// Raises its argument: run as the body of a thread, it leaves the thread failed with it.
int l_fail(lua_State* L) { return lua_error(L); }

// Fails `co` for good: closes its pending to-be-closed variables and lets go of its stack, keeps
// its error as the last failure if `co` is the current script, with where it stood, and makes `co`
// a failed thread again, resumed with a function that raises that error. The error is the one on
// top of L's stack (popped) if `given`, else the one `co` failed with, or that of a __close that
// raised. L takes the place's text for a moment; short of memory the place goes.
void settle(lua_State* L, lua_State* co, bool given) {
  bool current = !other_current(co);
  position_text place = where(co);  // before its stack goes
  lua_resetthread(co);              // stack: the error it failed with, if it failed
  if (given) {
    lua_settop(co, 0);
    lua_xmove(L, co, 1);
  } else if (lua_gettop(co) == 0) {
    lua_pushnil(co);
  }
  if (current && lua_rawgetp(co, LUA_REGISTRYINDEX, &failure_key) == LUA_TTABLE) {
    lua_pushthread(co);  // stack: error, record, co
    lua_rawseti(co, -2, failed_script);
    if (lua_isnil(co, -2)) {
      lua_pushlightuserdata(co, const_cast<char*>(&failure_key));
    } else {
      lua_pushvalue(co, -2);
    }
    lua_rawseti(co, -2, failure_error);
    if (place.text[0] != '\0' && push_text(L, place.text) == LUA_OK) {
      lua_xmove(L, co, 1);
    } else {
      if (place.text[0] != '\0') lua_pop(L, 1);
      lua_pushboolean(co, 0);
    }
    lua_rawseti(co, -2, failure_place);
  }
  lua_settop(co, 1);
  lua_pushcfunction(co, l_fail);
  lua_insert(co, 1);
  int nres = 0;
  lua_resume(co, nullptr, 1, &nres);
}

// docoroutine(func): makes `func` the current script, runs it to its first pause and returns the
// stepper. Whatever the first run reports is dropped.
int l_docoroutine(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_State* co = lua_newthread(L);  // stack: func, co
  lua_pushvalue(L, 1);
  lua_xmove(L, co, 1);
  lua_pushvalue(L, key(k_co));
  lua_pushvalue(L, -2);
  lua_settable(L, globals);  // co stays on our stack too: a nested entry may replace the slot
                             // while it runs
  resume(L, co, LUA_OK);
  push_sibling(L, l_stepper);
  return 1;
}

// Resumes the script in the slot, read from the table at `g` under the key at `k` as Lua reads it.
// The script stays on the stack, as a nested entry may replace the slot while it runs.
bool resume_slot(lua_State* L, int g, int k) {
  get(L, g, k);
  lua_State* co = lua_tothread(L, -1);
  return co != nullptr && resume(L, co, lua_status(co));
}

}  // namespace

int l_stepper(lua_State* L) {
  found f;
  lua_pushboolean(L, ask<host_op::suspended>(L, k_scene, f) || resume_slot(L, globals, key(k_co)));
  return 1;
}

void keep_failure(lua_State* L, lua_State* co) { settle(L, co, false); }

#ifndef KATARIBE_C_MODULE
void fail_script(lua_State* L, lua_State* co) { settle(L, co, true); }
#endif

int current_failure(lua_State* L) {
  // 1: the record, which the runtime makes as it opens: no script has run before
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &failure_key) != LUA_TTABLE) {
    lua_pushboolean(L, 0);
    lua_pushnil(L);
    lua_pushnil(L);
    return 3;
  }
  lua_rawgeti(L, 1, failed_script);
  lua_getglobal(L, current_script_slot);
  lua_pushboolean(L, lua_type(L, -1) == LUA_TTHREAD && lua_rawequal(L, -1, -2));
  lua_rawgeti(L, 1, failure_error);
  if (lua_touserdata(L, -1) == &failure_key) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  if (lua_rawgeti(L, 1, failure_place) != LUA_TSTRING) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  return 3;
}

#ifndef KATARIBE_C_MODULE
// The copy: the fields of the last failure, then the slot (nil for none).
int l_save_current_script(lua_State* L) {
  lua_createtable(L, failure_fields + 1, 0);
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &failure_key) == LUA_TTABLE) {
    for (int i = 1; i <= failure_fields; ++i) {
      lua_rawgeti(L, -1, i);
      lua_rawseti(L, -3, i);
    }
  }
  lua_pop(L, 1);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_getfield(L, -1, current_script_slot);  // as Lua reads it, as l_docoroutine sets it
  lua_rawseti(L, -3, failure_fields + 1);
  lua_pop(L, 1);
  return 1;
}

int l_restore_current_script(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_rawgeti(L, 1, failure_fields + 1);
  lua_setfield(L, -2, current_script_slot);
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &failure_key) == LUA_TTABLE) {
    for (int i = 1; i <= failure_fields; ++i) {
      lua_rawgeti(L, 1, i);
      lua_rawseti(L, -2, i);
    }
  }
  return 0;
}
#endif

int l_resume_slot(lua_State* L) {
  lua_pushboolean(L, resume_slot(L, 1, 2));
  return 1;
}

void keep_stepper(lua_State* L, step_keys& keys) {
  if (keys.thread == nullptr) {
    luaL_checkstack(L, 6, "stepper");
    lua_State* thread = lua_newthread(L);
    luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushglobaltable(L);  // the one the verbs closed over
    for (int n : {int(k_scene), op_name(host_op::suspended), int(k_co)})
      lua_pushstring(L, names[n]);
    lua_pushnil(L);
    lua_xmove(L, thread, step_keys::stepper);
    keys.thread = thread;
  }
  lua_xmove(L, keys.thread, 1);
  lua_replace(keys.thread, step_keys::stepper);
}

}  // namespace kataribe::detail

extern "C" int luaopen_dialog_core(lua_State* L) {
  using namespace kataribe::detail;
  static const lua_CFunction functions[] = {
      l_docoroutine, l_say,      l_question, l_play_voice, l_flash,
      l_redflash,    l_blackout, l_shake,    l_off,
  };
  static_assert(std::size(functions) == std::size(runtime_globals));
  luaL_checkstack(L, 2 * upvalues, "dialog_core");
  lua_createtable(L, failure_fields, 0);  // the last failure
  for (int i = 1; i <= failure_fields; ++i) {
    lua_pushboolean(L, 0);
    lua_rawseti(L, -2, i);
  }
  lua_rawsetp(L, LUA_REGISTRYINDEX, &failure_key);
  lua_pushglobaltable(L);
  for (int i = 1; i < k_count; ++i) lua_pushstring(L, names[i]);
  for (size_t g = 0; g < std::size(functions); ++g) {
    for (int i = 0; i < upvalues; ++i) lua_pushvalue(L, -upvalues);
    lua_pushcclosure(L, functions[g], upvalues);
    lua_setglobal(L, runtime_globals[g]);
  }
  lua_pop(L, upvalues);
  return 0;
}
