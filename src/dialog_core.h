// The runtime that every scene script loads by `require "dialog_core"`.
#pragma once

#include <lua.hpp>

namespace kataribe::detail {

// The host operations that the verbs and the stepper call.
enum class host_op : int {
  is_skipping, get_selected_id, set_content, set_question, play_voice,
  flash, redflash, shake, blackout, off,
  suspend, suspended,
};
inline constexpr int host_op_count = 12;

// What call_bound gives besides the truth of an answer (0 or 1), and what a stepper call may give.
inline constexpr int declined = -1;  // not a bound operation: call it through Lua
inline constexpr int raised = -2;    // the host threw: its error is on top of the stack
inline constexpr int no_room = -3;   // no stack space could be had for a call

// The globals the runtime defines, in the order it defines them. With `co`, the slot of the current
// script, they are the runtime's whether or not it has been opened yet: no module takes them.
inline constexpr const char* runtime_globals[] = {
    "docoroutine", "say", "question", "play_voice", "flash", "redflash", "blackout", "shake", "off",
};
inline constexpr const char* current_script_slot = "co";

// The Lua stepper, the function that `docoroutine` hands out (kataribe::stepper is its C++ driver).
// Every one is this one function: it reads the current-script slot afresh at each call.
int l_stepper(lua_State* L);

// Keeps the error on top of the stack of `co`, a script that has just failed, as the last failure,
// and lets go of the rest of its stack, which may hold all the memory the state can take. Its
// thread is then dead, as one that ended. Takes no memory and cannot raise.
void keep_failure(lua_State* co);

// Pushes whether the script in the current-script slot failed, and its error value.
int current_failure(lua_State* L);

// Resumes `co`, whose status is `before`, once: true if it ran and paused again or ended. A resume
// that fails leaves a value on `co`: the error of a script that fails now (its status turns to the
// error's) is kept as its failure, the message of a refused resume (the script is dead or running:
// its status stays) is popped. Results of a finished body are popped too, or the next resume would
// start them as a new body. In the library a script without a hook takes the resumer's: one made
// while the state counted no instructions is counted once the host sets a budget.
inline bool resume(lua_State* L, lua_State* co, int before) {
#ifndef KATARIBE_C_MODULE
  if (lua_gethook(co) == nullptr && lua_gethook(L) != nullptr) {
    lua_sethook(co, lua_gethook(L), lua_gethookmask(L), lua_gethookcount(L));
  }
#endif
  int nres = 0;
  int status = lua_resume(co, L, 0, &nres);
  if (status == LUA_OK || status == LUA_YIELD) {
    if (nres > 0) lua_pop(co, nres);
    return true;
  }
  if (lua_status(co) == before) {
    lua_pop(co, 1);
  } else {
    keep_failure(co);
  }
  return false;
}

// resume_slot(globals, key): resumes the script in globals[key], read as Lua reads it, and returns
// whether it ran.
int l_resume_slot(lua_State* L);

// What a C++ stepper call reads, kept on the stack of a thread of its own (anchored in the
// registry), where it costs least to reach.
struct step_keys {
  enum slot : int { globals = 1, scene, suspended, co, stepper };  // stepper: the last entry's
  lua_State* thread = nullptr;
};

// Keeps the stepper on top of the stack (popped) in `keys`, making the thread at the first call.
// May raise: runs in protected mode.
void keep_stepper(lua_State* L, step_keys& keys);

}  // namespace kataribe::detail

// Defines `docoroutine` and the verbs as globals. Also the entry point of dialog_core.so.
extern "C" int luaopen_dialog_core(lua_State* L);
