// script_state: calls entries and drives steppers, entering Lua only through protected calls on the
// thread that is calling (see state_impl::current). Loading is the loader's (loader.cpp).

#include "kataribe/runtime.h"

#include <cstdio>

#include "dialog_core.h"
#include "kataribe_internal.h"
#include "loader.h"
#include "lua_boundary.h"
#include "module_env.h"
#include "module_files.h"
#include "state_impl.h"

namespace kataribe {
namespace detail {
namespace {

// Runs under call_with_entry, so both luaL_error calls below reach the host as a kataribe::error.
// The lookup is not raw: an __index on the globals may supply the entry.
int l_call_entry(lua_State* L) {
  const auto* entry = static_cast<const std::string_view*>(lua_touserdata(L, 1));
  refresh_shared_names(L);  // the host may have changed the globals since
  lua_pushglobaltable(L);
  // The name is pushed by length because a string_view need not end in a zero byte; slot 3 then
  // keeps it for the error messages.
  lua_pushlstring(L, entry->data(), entry->size());  // 3: name
  lua_pushvalue(L, 3);
  if (lua_gettable(L, 2) != LUA_TFUNCTION) {  // stack: ..., name, entry
    return luaL_error(L, "no loaded module defines the entry '%s'", lua_tostring(L, 3));
  }
  lua_call(L, 0, 1);
  // Compares the C function itself; lua_tocfunction gives null for nil, a table or a Lua function,
  // so those fail here as well.
  if (lua_tocfunction(L, -1) != l_stepper) {
    return luaL_error(L, "entry '%s' did not return a stepper", lua_tostring(L, 3));
  }
  keep_stepper(L, state_of(L).step);  // every stepper drives the current script: any one serves
  return 0;
}

// Reads the globals raw, so no metamethod runs; an entry that only an __index would supply counts
// as absent here, though l_call_entry would find it.
int l_has_entry(lua_State* L) {
  const auto* entry = static_cast<const std::string_view*>(lua_touserdata(L, 1));
  lua_pushglobaltable(L);
  lua_pushlstring(L, entry->data(), entry->size());
  lua_pushboolean(L, lua_rawget(L, 2) == LUA_TFUNCTION);
  return 1;
}

// The host of a closed state: every call fails the script that makes it.
class closed_host final : public dialog_presenter, public stage_controller {
 public:
  void create(display_mode) override { refuse(); }
  void destroy() override { refuse(); }
  void set_content(const line_content&) override { refuse(); }
  void set_question(const line_content&, const choice&, const choice&) override { refuse(); }
  void play_voice(std::string_view, std::string_view) override { refuse(); }
  bool flash() override { refuse(); }
  bool redflash() override { refuse(); }
  bool shake() override { refuse(); }
  bool blackout(int) override { refuse(); }
  bool off(side) override { refuse(); }
  bool is_skipping() override { refuse(); }
  std::optional<std::string> get_selected_id() override { refuse(); }
  void suspend() override { refuse(); }
  bool suspended() override { refuse(); }
  void start_battle() override { refuse(); }
  void resume() override { refuse(); }
  void judge() override { refuse(); }
  void after_judge() override { refuse(); }
  void start() override { refuse(); }

 private:
  // Being noreturn, it lets the overrides that give a value end without a return statement.
  [[noreturn]] static void refuse() { throw error("the script state is closed"); }
};

closed_host closed_host_instance;

state_impl& open(const std::shared_ptr<state_impl>& impl) {
  if (impl == nullptr) throw error("script_state used after it was moved from");
  return *impl;
}

// The inner state, held by the caller through a call that may reach the host: a host operation
// may destroy the script_state meanwhile.
std::shared_ptr<state_impl> hold(const std::shared_ptr<state_impl>& impl) {
  // Fails for a moved-from state before the pointer is copied, so callers may dereference the
  // result unchecked.
  open(impl);
  return impl;
}

// Runs `f` in protected mode with the entry name as light userdata; throws its error.
lua_State* call_with_entry(state_impl& impl, lua_CFunction f, std::string_view& entry,
                           int nresults) {
  lua_State* L = impl.current();
  reserve(L, 4);
  lua_pushcfunction(L, f);
  lua_pushlightuserdata(L, &entry);
  std::string message;
  if (!protected_call(L, 1, nresults, message)) throw error(message);
  // The nresults values stay on this thread's stack for the caller to pop: has_entry takes one,
  // script_state::call none.
  return L;
}

int panic(lua_State* L) {
  std::fprintf(stderr, "kataribe: unprotected Lua error: %s\n", lua_tostring(L, -1));
  return 0;  // Lua aborts
}

}  // namespace

state_impl::state_impl(std::filesystem::path scripts_root) : root(std::move(scripts_root)) {
  main = lua_newstate(allocate, this);
  if (main == nullptr) throw error("cannot create a Lua state: out of memory");
  *static_cast<host_calls**>(lua_getextraspace(main)) = this;
  lua_atpanic(main, panic);
  // A new thread copies the hook of the thread that creates it and the extra space of the main
  // thread, so both are set before open_sandbox or any script can create one.
  lua_sethook(main, count_instructions, LUA_MASKCOUNT, instructions_per_count);
  lua_pushcfunction(main, open_sandbox);
  std::string message;
  if (!protected_call(main, 0, 0, message)) {
    // The destructor does not run when a constructor throws, so the Lua state is closed here.
    lua_close(main);
    throw error("cannot open the script state: " + message);
  }
}

state_impl::~state_impl() {
  if (main != nullptr) lua_close(main);
}

// May run twice. If a host method destroys the script_state during a stepper call, running is 1,
// so only the host is swapped; when the count falls to 0, running_scope calls close again and the
// Lua state goes. Closing it at once would free stacks still in use.
void state_impl::close() noexcept {
  closed = true;
  host.presenter = &closed_host_instance;
  host.controller = &closed_host_instance;
  if (running == 0 && main != nullptr) {
    lua_close(main);
    main = nullptr;
    active = nullptr;
  }
}

load_report load_with_report(script_state& state, std::string_view name) {
  std::shared_ptr<state_impl> impl = hold(access::impl(state));
  // Declared after impl so that it is destroyed first: its destructor still uses the inner state
  // and may close it.
  running_scope scope(*impl);
  try {
    return load_module(*impl, name);
  } catch (const error&) {
    throw;
  } catch (const std::exception& e) {
    throw error("cannot load module '" + shown_name(name) + "': " + e.what());
  }
}

lua_State* lua(const script_state& state) {
  state_impl& impl = open(access::impl(state));
  impl.cache.entered();  // whoever takes the raw state may change anything
  return impl.main;
}

bool call_kept(script_state& state, int ref) {
  std::shared_ptr<state_impl> impl = hold(access::impl(state));
  running_scope scope(*impl);
  lua_State* L = impl->current();
  reserve(L, 1);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  std::string message;
  if (!protected_call(L, 0, 1, message)) throw error(message);
  // Lua's truth: only nil and false give false, while 0 and an empty string give true.
  bool result = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return result;
}

}  // namespace detail

using detail::protected_call;
using detail::reserve;

script_state::script_state(std::filesystem::path scripts_root)
    : impl_(std::make_shared<detail::state_impl>(std::move(scripts_root))) {}

// Steppers may still own the inner state; once it is closed, calling them returns false.
script_state::~script_state() {
  if (impl_ != nullptr) impl_->close();
}

script_state::script_state(script_state&& other) noexcept = default;

script_state& script_state::operator=(script_state&& other) noexcept {
  if (this != &other) {
    // The state being replaced ends as it would in the destructor; the self-assignment test keeps
    // a state from closing itself.
    if (impl_ != nullptr) impl_->close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

void script_state::bind(dialog_presenter& presenter, stage_controller& controller) {
  detail::state_impl& impl = detail::open(impl_);
  // Drops what steppers took as known about scene.suspended, which the new binding replaces.
  impl.cache.entered();
  // Only pointers are kept, so presenter and controller must outlive their use by the state. The
  // struct sits in the inner state, which is never copied or moved, so its address stays good for
  // open_host.
  impl.host = {&impl, &presenter, &controller};
  lua_State* L = impl.current();
  reserve(L, 2);
  lua_pushcfunction(L, detail::open_host);
  lua_pushlightuserdata(L, &impl.host);
  std::string message;
  if (!protected_call(L, 1, 0, message)) throw error("cannot bind the host: " + message);
}

module_info script_state::load(std::string_view name) {
  return detail::load_with_report(*this, name).info;
}

stepper script_state::call(std::string_view entry) {
  std::shared_ptr<detail::state_impl> impl = detail::hold(impl_);
  {
    // The block ends this scope before impl is moved into the stepper, since the scope's
    // destructor may have to close the state.
    detail::running_scope scope(*impl);
    detail::call_with_entry(*impl, detail::l_call_entry, entry, 0);
  }
  return stepper(std::move(impl));
}

bool script_state::has_entry(std::string_view entry) const {
  lua_State* L = detail::call_with_entry(detail::open(impl_), detail::l_has_entry, entry, 1);
  bool defined = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return defined;
}

void script_state::exec(std::string_view chunk, std::string_view chunk_name) {
  std::shared_ptr<detail::state_impl> impl = detail::hold(impl_);
  detail::running_scope scope(*impl);
  lua_State* L = impl->current();
  reserve(L, 2);
  std::string name(chunk_name);
  std::string message;
  // Mode "t" accepts source text only and refuses precompiled chunks. A syntax error leaves the
  // globals untouched, so that path needs no refresh.
  if (luaL_loadbufferx(L, chunk.data(), chunk.size(), name.c_str(), "t") != LUA_OK) {
    message = detail::value_text(L, -1);
    lua_pop(L, 1);
    throw error(message);
  }
  // The error is held back, not thrown: a chunk that sets dialog.flash and then fails has still
  // changed it, so the refresh must come first. If both fail, the chunk's error is the one
  // reported.
  bool ran = protected_call(L, 0, 0, message);
  std::string refresh_message;  // the chunk may have changed the globals, failed or not
  lua_pushcfunction(L, detail::l_refresh_shared_names);
  bool refreshed = protected_call(L, 0, 0, refresh_message);
  if (!ran) throw error(message);
  if (!refreshed) throw error(refresh_message);
}

std::optional<script_position> script_state::position() const {
  const detail::state_impl& impl = detail::open(impl_);
  // Uses active rather than current(), so outside a script run there is no position instead of one
  // on the main thread.
  lua_State* L = impl.active;
  if (L == nullptr) return std::nullopt;
  lua_Debug ar;
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    // Walks outward from the innermost frame and stops at the first one from a loaded module,
    // passing over C functions and chunks run by exec.
    if (lua_getinfo(L, "Sl", &ar) && ar.source != nullptr && impl.modules.contains(ar.source)) {
      // Skips the chunk name's leading marker character, leaving a plain module name such as
      // persist_first.
      return script_position{std::string(ar.source + 1), ar.currentline};
    }
  }
  return std::nullopt;
}

std::optional<std::string> script_state::failure() const {
  std::shared_ptr<detail::state_impl> impl = detail::hold(impl_);
  detail::running_scope scope(*impl);  // an error value's __tostring runs under a budget of its own
  lua_State* L = impl->current();
  reserve(L, 4);
  lua_pushcfunction(L, detail::current_failure);
  std::string message;
  if (!protected_call(L, 0, 3, message)) throw error(message);
  std::optional<std::string> text;
  // The three results are, from the bottom, whether there is a failure, the error value and the
  // position text.
  if (lua_toboolean(L, -3)) {
    text = detail::value_text(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING && !detail::has_position(*text)) {
      text->insert(0, lua_tostring(L, -1));
    }
  }
  lua_pop(L, 3);
  return text;
}

std::size_t script_state::memory() const {
  lua_State* L = detail::open(impl_).main;
  // Lua reports whole kilobytes and the remaining bytes apart: 3 and 512 make 3 * 1024 + 512 =
  // 3584 bytes.
  return static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024 +
         static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB));
}

// Without a budget the hook goes: from the main thread at once, from every other thread at its next
// hook; scripts then run at full speed until a budget comes back, which a thread takes at its next
// resume.
void script_state::set_limits(const script_limits& limits) {
  detail::state_impl& impl = detail::open(impl_);
  // A new instruction budget counts from the next outermost call; one in progress keeps what it
  // had left, as running_scope copies the limit only at its start.
  impl.limits = limits;
  bool count = limits.instructions != 0;
  if (impl.main == nullptr) return;
  lua_sethook(impl.main, count ? detail::count_instructions : nullptr, count ? LUA_MASKCOUNT : 0,
              detail::instructions_per_count);
}

script_limits script_state::limits() const { return detail::open(impl_).limits; }

// An empty handler sends output to standard error.
void script_state::set_output(output_handler handler) {
  detail::open(impl_).output = std::move(handler);
}

// The reference points into the inner state, so copy the path to keep it longer than that.
const std::filesystem::path& script_state::scripts_root() const { return detail::open(impl_).root; }

}  // namespace kataribe
