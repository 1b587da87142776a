// kataribe::stepper: one stepper call from C++. Its common case makes no protected call: the bound
// `scene.suspended` is answered in C++, the slot `co` read raw and its script resumed directly.
// Whatever could raise goes through the protected stepper instead.

#include "kataribe/runtime.h"

#include "bound_host.h"
#include "dialog_core.h"
#include "lua_boundary.h"
#include "state_impl.h"

namespace kataribe {
namespace detail {
namespace {

// What resuming `co` gives where that is known without a call that could raise: a paused script
// resumed right here, 0 for one that Lua would refuse because it has ended or failed. Otherwise
// declined.
int resume_unprotected(lua_State* L, lua_State* co) {
  int status = lua_status(co);
  if (status == LUA_YIELD) return resume(L, co, status);
  if (status != LUA_OK) return 0;             // failed
  return lua_gettop(co) == 0 ? 0 : declined;  // ended, or running on an empty frame
}

// The stepper kept on `k` (nargs 0), or resume_slot over the global table and `co` (nargs 2),
// called in protected mode on L: the truth of its result, or raised with the error on L.
int protected_step(lua_State* L, lua_State* k, int nargs) {
  if (!lua_checkstack(L, 3)) return no_room;
  if (nargs == 0) {
    lua_pushvalue(k, step_keys::stepper);
    lua_xmove(k, L, 1);
  } else {
    lua_pushcfunction(L, l_resume_slot);
    lua_pushvalue(k, step_keys::globals);
    lua_pushvalue(k, step_keys::co);
    lua_xmove(k, L, 2);
  }
  if (lua_pcall(L, nargs, 1, 0) != LUA_OK) return raised;
  int result = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return result;
}

// One stepper call from L, outside any protected call; `nested` while a host method runs, `known`
// when scene.suspended is known to be the bound operation (host_cache::suspended_known). Gives the
// result (0 or 1), raised with the error of `scene.suspended` on L, or no_room. Lookups push on the
// keys thread `k`, which never runs Lua, and read relative to its top, as a host method run from
// here may step again; L takes only what a protected call or an error needs.
int step(lua_State* L, state_impl& state, bool nested, bool known) {
  lua_State* k = state.step.thread;
  if (nested) return protected_step(L, k, 0);  // a resume could be refused, and refusing allocates
  host_cache& cache = state.cache;
  host_cache::count now = cache.now();
  int pushed = 0;
  int held = declined;
  if (known) {
    held = ask_suspended(L, state);
  } else {
    lua_pushvalue(k, step_keys::scene);
    pushed = 1;
    if (lua_rawget(k, step_keys::globals) == LUA_TTABLE) {  // stack: scene
      lua_pushvalue(k, step_keys::suspended);
      pushed = 2;
      if (lua_rawget(k, -2) != LUA_TNIL) {
        held = call_bound(k, -1, host_op::suspended, nullptr, L).value;
      }
    }
  }
  if (held == 1) cache.found_suspended_bound(now);
  if (held != 0) {  // true, raised, or declined: then the stepper asks scene.suspended
    lua_pop(k, pushed);
    return held == declined ? protected_step(L, k, 0) : held;
  }
  lua_pushvalue(k, step_keys::co);
  ++pushed;
  int type = lua_rawget(k, step_keys::globals);  // stack: [scene, suspended,] the script (kept
                                                 // there while it runs)
  int result = declined;                         // the slot may still have a metamethod to ask
  if (type == LUA_TTHREAD) {
    lua_State* co = lua_tothread(k, -1);
    cache.resuming();
    result = resume_unprotected(L, co);
    cache.resumed(co);
  } else if (type != LUA_TNIL) {
    result = 0;
  }
  lua_pop(k, pushed);
  return result != declined ? result : protected_step(L, k, 2);
}

}  // namespace
}  // namespace detail

stepper::stepper(std::shared_ptr<detail::state_impl> impl) : impl_(std::move(impl)) {}

bool stepper::operator()() {
  if (impl_ == nullptr || impl_->closed) return false;
  bool known = impl_->direct_calls && impl_->cache.suspended_known();  // before this call counts
  detail::running_scope scope(*impl_);
  lua_State* L = impl_->current();
  int result = detail::step(L, *impl_, impl_->active != nullptr, known);
  if (result >= 0) return result != 0;
  if (result == detail::no_room) throw error("Lua stack overflow");
  std::string message = detail::value_text(L, -1);
  lua_pop(L, 1);
  throw error(message);
}

}  // namespace kataribe
