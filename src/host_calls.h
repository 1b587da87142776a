// What a call of a C++ host's operation reaches, apart from the state around it: the host bound,
// the thread that calls it while it runs, and the host-call cache. The Lua state's extra space
// points here, so that the verbs and the stepper reach a bound host through this alone.
#pragma once

#include <atomic>
#include <cstdint>

#include <lua.hpp>

#include "kataribe/host.h"

namespace kataribe::detail {

struct host_calls;

// What the `dialog` and `scene` closures of a C++ host reach through their upvalue.
struct host_binding {
  host_calls* calls = nullptr;
  dialog_presenter* presenter = nullptr;
  stage_controller* controller = nullptr;
};

// What is known of the host's Lua values without reading them again.
//
// The one rule it rests on: the count of entries into the Lua state (every call into it, every
// binding, every raw use of it) stays only while no Lua has run and no global has changed. What
// was read raw at one count is therefore what a new read would find, as long as the count stays.
// A verb keeps the host tables it read raw while the host calls it makes enter nothing; a stepper
// call takes `scene.suspended` for the bound operation while the count is the one at which that was
// last seen.
class host_cache {
 public:
  using count = std::uint64_t;

  // Something may change the globals from here on: a call into the Lua state, a binding, a raw use.
  void entered() { ++count_; }
  count now() const { return count_; }
  bool unchanged_since(count then) const { return count_ == then; }

  // `scene.suspended`, read raw at `then`, was the bound operation: known from then on, if nothing
  // has entered the state since.
  void found_suspended_bound(count then) {
    if (count_ == then) suspended_bound_ = then;
  }
  // Whether `scene.suspended` is known to be the bound operation now.
  bool suspended_known() const { return suspended_bound_ == count_; }

  // The script `co` is about to pause at a verb that read `scene.suspended` raw, in the table that
  // suspended it, and found the bound operation; a pause that cannot yield is not noted.
  void pausing(lua_State* co) { paused_ = co; }
  // Around a resume of `co`: forgets the last pause before it, and after it takes the bound
  // `scene.suspended` as known where `co` paused as noted (its yield ended the resume).
  void resuming() { paused_ = nullptr; }
  void resumed(lua_State* co) {
    if (paused_ == co) suspended_bound_ = count_;
  }

 private:
  count count_ = 0;
  lua_State* paused_ = nullptr;  // the script that paused last with scene.suspended found bound
  count suspended_bound_ = ~count{0};  // the count at which scene.suspended was seen bound
};

struct host_calls {
  host_binding host;
  lua_State* active = nullptr;  // the thread whose host call is in progress, if any
  bool direct_calls = true;     // false: bound operations go through lua_call too (for tests)
  host_cache cache;
};

// Whether a C++ host has been bound in this process: until then no value can be a closure of a
// binding, and a verb need not look for one. dialog_core.so, which binds none, never looks.
inline std::atomic<bool> any_host_bound{false};

// The host calls of the state that `L`, its main thread or any other, belongs to: kept in the Lua
// state's extra space, which every new thread copies from the main thread. Only a Lua state of
// the library has them: they are reached only through a closure of the library's binding.
inline host_calls& calls_of(lua_State* L) {
  return **static_cast<host_calls**>(lua_getextraspace(L));
}

// Marks `L` as the calling thread while a host method runs.
class active_scope {
 public:
  active_scope(host_calls& calls, lua_State* L) : calls_(calls), saved_(calls.active) {
    calls.active = L;
  }
  ~active_scope() { calls_.active = saved_; }
  active_scope(const active_scope&) = delete;
  active_scope& operator=(const active_scope&) = delete;

 private:
  host_calls& calls_;
  lua_State* saved_;
};

}  // namespace kataribe::detail
