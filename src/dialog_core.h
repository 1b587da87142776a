// The runtime that every scene script loads by `require "dialog_core"`.
#pragma once

#include <lua.hpp>

namespace kataribe::detail {

// The host operations that the verbs and the stepper call.
enum class host_op : int {
  is_skipping,
  get_selected_id,
  set_content,
  set_question,
  play_voice,
  flash,
  redflash,
  shake,
  blackout,
  off,
  suspend,
  suspended,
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

// Keeps the error on top of the stack of `co`, a script that has just failed (resumed by L), as the
// last failure if `co` is the current script, with where it stood; closes its pending to-be-closed
// variables and lets go of the rest of its stack, which may hold all the memory the state can take.
// Its thread stays failed, with the error (or the error of a __close that raised) on its stack, as
// coroutine.close then gives it. Cannot raise; takes no memory but the text of where it stood.
void keep_failure(lua_State* L, lua_State* co);

// Pushes whether the script in the current-script slot failed, its error value, and where it stood
// ("module:line: ") or nil.
int current_failure(lua_State* L);

#ifndef KATARIBE_C_MODULE
// Charges the first instructions of `co`, about to be resumed, to the budget of the call in
// progress (limits.cpp): false once the budget is spent, and `co` is not to run.
bool start_count(lua_State* co);

// Whether the call that L runs in has spent its budget.
bool budget_spent(lua_State* L);

// Ends a resume of `co` by L in a call that has spent its budget: L raises at its next
// instruction, and `co`, unless it has failed already or is running, fails with the limit's error
// (fail_script).
void stop_spent(lua_State* L, lua_State* co);

// Fails `co`, a script that has paused, ended or not started, with the error on top of L's stack
// (popped), as keep_failure fails one that raised it. Cannot raise.
void fail_script(lua_State* L, lua_State* co);
#endif

// Resumes `co`, whose status is `before`, once: true if it ran and paused again or ended. A resume
// that fails leaves a value on `co`: the error of a script that fails now (its status turns to the
// error's) is kept as its failure, the message of a refused resume (the script is dead or running:
// its status stays) is popped. Results of a finished body are popped too, or the next resume would
// start them as a new body. In the library every resume starts the count of `co` afresh, and once
// the call has spent its budget the script fails and so does L (stop_spent).
inline bool resume(lua_State* L, lua_State* co, int before) {
#ifndef KATARIBE_C_MODULE
  if (!start_count(co)) {
    stop_spent(L, co);
    return false;
  }
#endif
  int nres = 0;
  int status = lua_resume(co, L, 0, &nres);
  bool ran = status == LUA_OK || status == LUA_YIELD;
  if (ran) {
    if (nres > 0) lua_pop(co, nres);
  } else if (lua_status(co) == before) {
    lua_pop(co, 1);
  } else {
    keep_failure(L, co);
  }
#ifndef KATARIBE_C_MODULE
  if (budget_spent(co)) {
    stop_spent(L, co);
    return false;
  }
#endif
  return ran;
}

#ifndef KATARIBE_C_MODULE
// Pushes a copy of what says which script is current and how the last one failed: the slot `co`
// and the last failure. Runs in protected mode.
int l_save_current_script(lua_State* L);

// Puts back the copy at 1 that l_save_current_script made. Runs in protected mode.
int l_restore_current_script(lua_State* L);
#endif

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
