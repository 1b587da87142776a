// dialog_core: the coroutine wrapper `docoroutine`, its stepper, and the eight dialog verbs.
//
// Plain Lua C API and nothing that owns a destructor: host operations are called with lua_call and
// may raise straight through these frames.

#include "dialog_core.h"

namespace kataribe::detail {
namespace {

// Pushes the host operation `table.op`, reading the global table afresh.
void push_op(lua_State* L, const char* table, const char* op) {
  if (lua_getglobal(L, table) == LUA_TNIL) luaL_error(L, "host interface '%s' is not set", table);
  lua_getfield(L, -1, op);  // stack: table, op
  lua_remove(L, -2);
}

bool ask(lua_State* L, const char* table, const char* op) {
  push_op(L, table, op);
  lua_call(L, 0, 1);
  bool answer = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return answer;
}

bool skipping(lua_State* L) { return ask(L, "dialog", "is_skipping"); }

// The one pause: suspend the stage, then yield out of the verb. The body resumes inside the verb,
// which then returns to it.
int pause(lua_State* L) {
  push_op(L, "scene", "suspend");
  lua_call(L, 0, 0);
  return lua_yield(L, 0);
}

// Calls dialog.<op> with the first `nargs` arguments of the verb, exactly as the script passed them.
void call_dialog(lua_State* L, const char* op, int nargs, int nresults) {
  push_op(L, "dialog", op);
  for (int i = 1; i <= nargs; ++i) lua_pushvalue(L, i);
  lua_call(L, nargs, nresults);
}

// A line shows when its filter is empty, or when the presenter reports a string equal to it.
bool shows(lua_State* L, int selected) {
  if (lua_type(L, selected) == LUA_TSTRING && lua_rawlen(L, selected) == 0) return true;
  push_op(L, "dialog", "get_selected_id");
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
  push_op(L, "dialog", "set_content");
  static const int shown[] = {1, 2, 3, 5, 6};  // every argument but the filter
  for (int i : shown) lua_pushvalue(L, i);
  lua_call(L, 5, 0);
  return pause(L);
}

// question(name, card, position, message, face, id1, text1, id2, text2): asked even while skipping.
int l_question(lua_State* L) {
  lua_settop(L, 9);
  call_dialog(L, "set_question", 9, 0);
  return pause(L);
}

// play_voice(card, name): never pauses.
int l_play_voice(lua_State* L) {
  lua_settop(L, 2);
  if (!skipping(L)) call_dialog(L, "play_voice", 2, 0);
  return 0;
}

// The effect verbs pause only when the presenter answers that the script must wait.
int effect(lua_State* L, const char* op, int nargs) {
  lua_settop(L, nargs);
  if (skipping(L)) return 0;
  call_dialog(L, op, nargs, 1);
  if (!lua_toboolean(L, -1)) return 0;
  lua_pop(L, 1);
  return pause(L);
}

int l_flash(lua_State* L) { return effect(L, "flash", 0); }
int l_redflash(lua_State* L) { return effect(L, "redflash", 0); }
int l_blackout(lua_State* L) { return effect(L, "blackout", 1); }
int l_shake(lua_State* L) { return effect(L, "shake", 0); }
int l_off(lua_State* L) { return effect(L, "off", 1); }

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
  lua_pushvalue(L, -1);
  lua_setglobal(L, "co");  // co stays on our stack: a nested entry may replace the slot while it runs
  resume(L, co);
  lua_pushcfunction(L, stepper);
  return 1;
}

}  // namespace

int stepper(lua_State* L) {
  if (ask(L, "scene", "suspended")) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_getglobal(L, "co");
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
  for (const luaL_Reg& g : globals) {
    lua_pushcfunction(L, g.func);
    lua_setglobal(L, g.name);
  }
  return 0;
}
