// `dialog` and `scene` as tables of C closures over a C++ presenter and stage controller; the
// operations themselves are in bound_host.h.

#include "bound_host.h"
#include "module_env.h"

namespace kataribe::detail {
namespace {

using namespace host_ops;

// Each name is paired with the closure that checks its arguments and runs the presenter's method.
// call_bound recognises an operation by comparing against this same function pointer, so a wrapper
// put here instead would make every direct call decline.
const luaL_Reg dialog_ops[] = {
    {"create", create_op::closure},
    {"destroy", destroy_op::closure},
    {"set_content", set_content_op::closure},
    {"set_question", set_question_op::closure},
    {"play_voice", play_voice_op::closure},
    {"flash", flash_op::closure},
    {"redflash", redflash_op::closure},
    {"shake", shake_op::closure},
    {"blackout", blackout_op::closure},
    {"off", off_op::closure},
    {"is_skipping", is_skipping_op::closure},
    {"get_selected_id", get_selected_id::closure},
    {nullptr, nullptr},
};

// The continuations take no arguments and return nothing to the script; only `suspended` answers,
// with a boolean.
const luaL_Reg scene_ops[] = {
    {"suspend", suspend_op::closure},
    {"suspended", suspended_op::closure},
    {"start_battle", operation<continuation<&stage_controller::start_battle>>::closure},
    {"resume", operation<continuation<&stage_controller::resume>>::closure},
    {"judge", operation<continuation<&stage_controller::judge>>::closure},
    {"after_judge", operation<continuation<&stage_controller::after_judge>>::closure},
    {"start", operation<continuation<&stage_controller::start>>::closure},
    {nullptr, nullptr},
};

// Needs the binding at stack index 1 and leaves the stack as it found it.
void install(lua_State* L, const char* name, const luaL_Reg* ops) {
  lua_newtable(L);
  lua_pushvalue(L, 1);  // the binding, shared by every closure
  // Pops the binding after copying it into each closure as upvalue 1, where the closures read
  // their host_binding.
  luaL_setfuncs(L, ops, 1);
  lua_setglobal(L, name);
}

}  // namespace

int open_host(lua_State* L) {
  any_host_bound.store(true, std::memory_order_relaxed);
  install(L, "dialog", dialog_ops);
  install(L, "scene", scene_ops);
  // Comes after both installs, when the globals already hold the new tables.
  refresh_shared_names(L);
  return 0;
}

}  // namespace kataribe::detail
