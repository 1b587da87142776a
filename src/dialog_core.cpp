// dialog_core: the coroutine wrapper `docoroutine`, its stepper, and the eight dialog verbs.
//
// Plain Lua C API and nothing that owns a destructor: host operations are called with lua_call and
// may raise straight through these frames.

#include "dialog_core.h"

namespace kataribe::detail {
namespace {

// Every verb and the stepper close over the global table and the names they look up in it, interned
// once: reading `dialog`, `scene`, `co` and the host operations afresh at each call then costs no
// string building or comparison. Upvalue 1 is the global table, upvalue 1 + n the name n.
enum name : int {
  k_dialog = 1, k_scene, k_co,
  k_is_skipping, k_get_selected_id, k_set_content, k_set_question, k_play_voice,
  k_flash, k_redflash, k_shake, k_blackout, k_off, k_suspend, k_suspended,
  k_count
};
constexpr int upvalues = k_count;

constexpr const char* names[k_count] = {
  nullptr, "dialog", "scene", "co",
  "is_skipping", "get_selected_id", "set_content", "set_question", "play_voice",
  "flash", "redflash", "shake", "blackout", "off", "suspend", "suspended",
};

void push_global(lua_State* L, name n) {
  lua_pushvalue(L, lua_upvalueindex(1 + n));
  lua_gettable(L, lua_upvalueindex(1));
}

// Pushes the host table and its operation `op`: stack: table, op. Callers drop both with settop.
void push_op(lua_State* L, name table, name op) {
  push_global(L, table);
  if (lua_isnil(L, -1)) luaL_error(L, "host interface '%s' is not set", names[table]);
  lua_pushvalue(L, lua_upvalueindex(1 + op));
  lua_gettable(L, -2);
}

// Calls table.op with the first `nargs` arguments of the verb, exactly as the script passed them,
// and returns the truth of its first result.
bool call_op(lua_State* L, name table, name op, int nargs) {
  int top = lua_gettop(L);
  if (nargs + 3 > LUA_MINSTACK - top) luaL_checkstack(L, nargs + 3, "host call");
  push_op(L, table, op);
  for (int i = 1; i <= nargs; ++i) lua_pushvalue(L, i);
  lua_call(L, nargs, 1);
  bool answer = lua_toboolean(L, -1);
  lua_settop(L, top);
  return answer;
}

bool ask(lua_State* L, name table, name op) { return call_op(L, table, op, 0); }

// Makes a closure of `f` over the upvalues of the running verb.
void push_sibling(lua_State* L, lua_CFunction f) {
  luaL_checkstack(L, upvalues, "closure");
  for (int i = 1; i <= upvalues; ++i) lua_pushvalue(L, lua_upvalueindex(i));
  lua_pushcclosure(L, f, upvalues);
}

bool skipping(lua_State* L) { return ask(L, k_dialog, k_is_skipping); }

// The one pause: suspend the stage, then yield out of the verb. The body resumes inside the verb,
// which then returns to it.
int pause(lua_State* L) {
  ask(L, k_scene, k_suspend);
  return lua_yield(L, 0);
}

// A line shows when its filter is empty, or when the presenter reports a string equal to it.
bool shows(lua_State* L, int selected) {
  if (lua_type(L, selected) == LUA_TSTRING && lua_rawlen(L, selected) == 0) return true;
  int top = lua_gettop(L);
  push_op(L, k_dialog, k_get_selected_id);
  lua_call(L, 0, 1);
  bool equal = lua_type(L, -1) == LUA_TSTRING && lua_type(L, selected) == LUA_TSTRING &&
               lua_rawequal(L, -1, selected);
  lua_settop(L, top);
  return equal;
}

// say(name, card, position, selected, message, face)
int l_say(lua_State* L) {
  lua_settop(L, 6);
  if (skipping(L) || !shows(L, 4)) return 0;
  lua_remove(L, 4);  // every argument but the filter goes to the host
  call_op(L, k_dialog, k_set_content, 5);
  return pause(L);
}

// question(name, card, position, message, face, id1, text1, id2, text2): asked even while skipping.
int l_question(lua_State* L) {
  lua_settop(L, 9);
  call_op(L, k_dialog, k_set_question, 9);
  return pause(L);
}

// play_voice(card, name): never pauses.
int l_play_voice(lua_State* L) {
  lua_settop(L, 2);
  if (!skipping(L)) call_op(L, k_dialog, k_play_voice, 2);
  return 0;
}

// The effect verbs pause only when the presenter answers that the script must wait.
int effect(lua_State* L, name op, int nargs) {
  lua_settop(L, nargs);
  if (skipping(L) || !call_op(L, k_dialog, op, nargs)) return 0;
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
    if (nres > 0) lua_pop(co, nres);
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
  lua_pushvalue(L, lua_upvalueindex(1 + k_co));
  lua_pushvalue(L, -2);
  lua_settable(L, lua_upvalueindex(1));  // co stays on our stack too: a nested entry may replace the
                                         // slot while it runs
  resume(L, co);
  push_sibling(L, stepper);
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
  luaL_checkstack(L, 2 * upvalues, "dialog_core");
  lua_pushglobaltable(L);
  for (int i = 1; i < k_count; ++i) lua_pushstring(L, names[i]);
  for (const luaL_Reg& g : globals) {
    for (int i = 0; i < upvalues; ++i) lua_pushvalue(L, -upvalues);
    lua_pushcclosure(L, g.func, upvalues);
    lua_setglobal(L, g.name);
  }
  lua_pop(L, upvalues);
  return 0;
}
