// dialog_core: the coroutine wrapper `docoroutine`, its stepper, and the eight dialog verbs.
//
// Plain Lua C API and nothing that owns a destructor: host operations are called with lua_call and
// may raise straight through these frames.

#include "dialog_core.h"

namespace kataribe::detail {
namespace {

// Every verb and the stepper share one upvalue: a table of the names they look up, interned once, so
// that reading `dialog`, `scene`, `co` and the host operations afresh at each call costs no string
// building or comparison.
enum name : lua_Integer {
  k_dialog = 1, k_scene, k_co,
  k_is_skipping, k_get_selected_id, k_set_content, k_set_question, k_play_voice,
  k_flash, k_redflash, k_shake, k_blackout, k_off, k_suspend, k_suspended,
};

constexpr const char* names[] = {
  nullptr, "dialog", "scene", "co",
  "is_skipping", "get_selected_id", "set_content", "set_question", "play_voice",
  "flash", "redflash", "shake", "blackout", "off", "suspend", "suspended",
};

void push_name(lua_State* L, name n) { lua_rawgeti(L, lua_upvalueindex(1), n); }

void push_global(lua_State* L, name n) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  push_name(L, n);
  lua_gettable(L, -2);
  lua_remove(L, -2);
}

// Pushes the host operation `table.op`, reading the global table afresh.
void push_op(lua_State* L, name table, name op) {
  push_global(L, table);
  if (lua_isnil(L, -1)) luaL_error(L, "host interface '%s' is not set", names[table]);
  push_name(L, op);
  lua_gettable(L, -2);  // stack: table, op
  lua_remove(L, -2);
}

bool ask(lua_State* L, name table, name op) {
  push_op(L, table, op);
  lua_call(L, 0, 1);
  bool answer = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return answer;
}

bool skipping(lua_State* L) { return ask(L, k_dialog, k_is_skipping); }

// The one pause: suspend the stage, then yield out of the verb. The body resumes inside the verb,
// which then returns to it.
int pause(lua_State* L) {
  push_op(L, k_scene, k_suspend);
  lua_call(L, 0, 0);
  return lua_yield(L, 0);
}

// Calls dialog.<op> with the first `nargs` arguments of the verb, exactly as the script passed them.
void call_dialog(lua_State* L, name op, int nargs, int nresults) {
  push_op(L, k_dialog, op);
  for (int i = 1; i <= nargs; ++i) lua_pushvalue(L, i);
  lua_call(L, nargs, nresults);
}

// A line shows when its filter is empty, or when the presenter reports a string equal to it.
bool shows(lua_State* L, int selected) {
  if (lua_type(L, selected) == LUA_TSTRING && lua_rawlen(L, selected) == 0) return true;
  push_op(L, k_dialog, k_get_selected_id);
  lua_call(L, 0, 1);
  bool equal = lua_type(L, -1) == LUA_TSTRING && lua_type(L, selected) == LUA_TSTRING &&
               lua_rawequal(L, -1, selected);
  lua_pop(L, 1);
  return equal;
}

// say(name, card, position, selected, message, face)
int l_say(lua_State* L) {
  lua_settop(L, 6);
  if (skipping(L) || !shows(L, 4)) return 0;
  push_op(L, k_dialog, k_set_content);
  static const int shown[] = {1, 2, 3, 5, 6};  // every argument but the filter
  for (int i : shown) lua_pushvalue(L, i);
  lua_call(L, 5, 0);
  return pause(L);
}

// question(name, card, position, message, face, id1, text1, id2, text2): asked even while skipping.
int l_question(lua_State* L) {
  lua_settop(L, 9);
  call_dialog(L, k_set_question, 9, 0);
  return pause(L);
}

// play_voice(card, name): never pauses.
int l_play_voice(lua_State* L) {
  lua_settop(L, 2);
  if (!skipping(L)) call_dialog(L, k_play_voice, 2, 0);
  return 0;
}

// The effect verbs pause only when the presenter answers that the script must wait.
int effect(lua_State* L, name op, int nargs) {
  lua_settop(L, nargs);
  if (skipping(L)) return 0;
  call_dialog(L, op, nargs, 1);
  if (!lua_toboolean(L, -1)) return 0;
  lua_pop(L, 1);
  return pause(L);
}

int l_flash(lua_State* L) { return effect(L, k_flash, 0); }
int l_redflash(lua_State* L) { return effect(L, k_redflash, 0); }
int l_blackout(lua_State* L) { return effect(L, k_blackout, 1); }
int l_shake(lua_State* L) { return effect(L, k_shake, 0); }
int l_off(lua_State* L) { return effect(L, k_off, 1); }

// Resumes `co` once. A resume that fails leaves a value on `co`: the error of a script that fails
// now stays there (it is the script's failure), the message of a refused resume (the script is
// dead or running) is popped. Results of a finished body are popped too, or the next resume would
// start them as a new body.
bool resume(lua_State* L, lua_State* co) {
  int before = lua_status(co);
  int nres = 0;
  int status = lua_resume(co, L, 0, &nres);
  if (status == LUA_OK || status == LUA_YIELD) {
    lua_pop(co, nres);
    return true;
  }
  if (before != LUA_YIELD) lua_pop(co, 1);
  return false;
}

// docoroutine(func): makes `func` the current script, runs it to its first pause and returns the
// stepper. Whatever the first run reports is dropped.
int l_docoroutine(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_State* co = lua_newthread(L);  // stack: func, co
  lua_pushvalue(L, 1);
  lua_xmove(L, co, 1);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  push_name(L, k_co);
  lua_pushvalue(L, -3);
  lua_settable(L, -3);  // co stays on our stack too: a nested entry may replace the slot while it runs
  lua_pop(L, 1);
  resume(L, co);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushcclosure(L, stepper, 1);
  return 1;
}

}  // namespace

int stepper(lua_State* L) {
  if (ask(L, k_scene, k_suspended)) {
    lua_pushboolean(L, 1);
    return 1;
  }
  push_global(L, k_co);
  lua_State* co = lua_tothread(L, -1);
  lua_pushboolean(L, co != nullptr && resume(L, co));
  return 1;
}

}  // namespace kataribe::detail

extern "C" int luaopen_dialog_core(lua_State* L) {
  using namespace kataribe::detail;
  static const luaL_Reg globals[] = {
      {"docoroutine", l_docoroutine}, {"say", l_say},       {"question", l_question},
      {"play_voice", l_play_voice},   {"flash", l_flash},   {"redflash", l_redflash},
      {"blackout", l_blackout},       {"shake", l_shake},   {"off", l_off},
  };
  lua_createtable(L, sizeof names / sizeof *names - 1, 0);
  for (lua_Integer i = 1; i < lua_Integer(sizeof names / sizeof *names); ++i) {
    lua_pushstring(L, names[i]);
    lua_rawseti(L, -2, i);
  }
  for (const luaL_Reg& g : globals) {
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, g.func, 1);
    lua_setglobal(L, g.name);
  }
  return 0;
}
