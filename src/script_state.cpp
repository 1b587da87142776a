// script_state: loads scene modules, calls entries and drives steppers, entering Lua only through
// protected calls on the thread that is calling (see state_impl::current).

#include "kataribe/runtime.h"

#include "dialog_core.h"
#include "lua_boundary.h"
#include "state_impl.h"

namespace kataribe {
namespace detail {
namespace {

// __newindex of a module's staging table: records each new global with the chunk line assigning it.
// upvalues: names, lines
int l_record(lua_State* L) {
  if (!lua_isnil(L, 3) && lua_type(L, 2) == LUA_TSTRING) {
    lua_Debug ar;
    int line = (lua_getstack(L, 1, &ar) && lua_getinfo(L, "l", &ar)) ? ar.currentline : 0;
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, lua_upvalueindex(1))) + 1;
    lua_pushvalue(L, 2);
    lua_rawseti(L, lua_upvalueindex(1), n);
    lua_pushinteger(L, line);
    lua_rawseti(L, lua_upvalueindex(2), n);
  }
  lua_rawset(L, 1);
  return 0;
}

// `require` as a module's chunk sees it: notes when dialog_core is first asked for.
// upvalues: names, the real require
int l_require(lua_State* L) {
  if (lua_type(L, 1) == LUA_TSTRING && std::string_view(lua_tostring(L, 1)) == "dialog_core" &&
      lua_rawgeti(L, lua_upvalueindex(1), 0) == LUA_TNIL) {
    lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, lua_upvalueindex(1))));
    lua_rawseti(L, lua_upvalueindex(1), 0);  // names[0]: definitions made before it
  }
  lua_settop(L, 1);
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_insert(L, 1);
  lua_call(L, 1, LUA_MULTRET);
  return lua_gettop(L);
}

// Runs a module's chunk (index 1) with its globals staged, and commits them only once the chunk has
// run through. Returns names (names[0]: where dialog_core
// was first required), lines, functions.
int l_run_module(lua_State* L) {
  lua_newtable(L);  // 2: names (and names.core)
  lua_newtable(L);  // 3: lines
  lua_newtable(L);  // 4: the staging table
  lua_createtable(L, 0, 2);
  lua_pushglobaltable(L);
  lua_setfield(L, -2, "__index");
  lua_pushvalue(L, 2);
  lua_pushvalue(L, 3);
  lua_pushcclosure(L, l_record, 2);
  lua_setfield(L, -2, "__newindex");
  lua_setmetatable(L, 4);
  lua_pushliteral(L, "require");  // set raw: the stand-in is no definition of the module's
  lua_pushvalue(L, 2);
  lua_getglobal(L, "require");
  lua_pushcclosure(L, l_require, 2);
  lua_rawset(L, 4);
  lua_pushvalue(L, 4);
  if (lua_setupvalue(L, 1, 1) == nullptr) return luaL_error(L, "module chunk has no environment");
  lua_pushvalue(L, 1);
  lua_call(L, 0, 0);
  // From here on the module's functions see the real globals.
  lua_pushglobaltable(L);
  lua_setupvalue(L, 1, 1);
  lua_newtable(L);  // 5: for each name, whether its value is a function
  lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, 2));
  for (lua_Integer i = 1; i <= n; ++i) {
    lua_pushglobaltable(L);
    lua_rawgeti(L, 2, i);
    lua_pushvalue(L, -1);
    lua_rawget(L, 4);  // stack: _G, name, value
    lua_pushboolean(L, lua_type(L, -1) == LUA_TFUNCTION);
    lua_rawseti(L, 5, i);
    lua_rawset(L, -3);
    lua_pop(L, 1);
  }
  lua_pushvalue(L, 2);
  lua_pushvalue(L, 3);
  lua_pushvalue(L, 5);
  return 3;
}

// Registry key of a stepper closure, kept for the C++ steppers: every stepper drives the current
// script, so any one of them serves.
const char stepper_key = 0;

int l_call_entry(lua_State* L) {
  const auto* entry = static_cast<const std::string_view*>(lua_touserdata(L, 1));
  lua_pushglobaltable(L);
  lua_pushlstring(L, entry->data(), entry->size());  // 3: name
  lua_pushvalue(L, 3);
  if (lua_gettable(L, 2) != LUA_TFUNCTION) {  // stack: ..., name, entry
    return luaL_error(L, "no loaded module defines the entry '%s'", lua_tostring(L, 3));
  }
  lua_call(L, 0, 1);
  if (lua_tocfunction(L, -1) != stepper) {
    return luaL_error(L, "entry '%s' did not return a stepper", lua_tostring(L, 3));
  }
  lua_rawsetp(L, LUA_REGISTRYINDEX, &stepper_key);
  return 0;
}

int l_has_entry(lua_State* L) {
  const auto* entry = static_cast<const std::string_view*>(lua_touserdata(L, 1));
  lua_pushglobaltable(L);
  lua_pushlstring(L, entry->data(), entry->size());
  lua_pushboolean(L, lua_rawget(L, 2) == LUA_TFUNCTION);
  return 1;
}

int l_current_script(lua_State* L) {
  lua_getglobal(L, "co");
  return 1;
}

void reserve(lua_State* L, int slots) {
  if (!lua_checkstack(L, slots)) throw error("Lua stack overflow");
}

std::string text_at(lua_State* L, int table, lua_Integer i) {
  lua_rawgeti(L, table, i);
  std::string text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
  lua_pop(L, 1);
  return text;
}

int integer_at(lua_State* L, int table, lua_Integer i) {
  lua_rawgeti(L, table, i);
  int value = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  return value;
}

}  // namespace

state_impl::state_impl(std::filesystem::path scripts_root) : root(std::move(scripts_root)) {
  main = luaL_newstate();
  if (main == nullptr) throw error("cannot create a Lua state: out of memory");
  std::string root_text = root.string();
  lua_pushcfunction(main, open_sandbox);
  lua_pushlightuserdata(main, &root_text);
  std::string message;
  if (!protected_call(main, 1, 0, message)) {
    lua_close(main);
    throw error("cannot open the script state: " + message);
  }
}

state_impl::~state_impl() { lua_close(main); }

}  // namespace detail

using detail::protected_call;
using detail::reserve;

stepper::stepper(std::shared_ptr<detail::state_impl> impl) : impl_(std::move(impl)) {}

bool stepper::operator()() {
  lua_State* L = impl_->current();
  reserve(L, 2);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &detail::stepper_key);
  std::string message;
  if (!protected_call(L, 0, 1, message)) throw error(message);
  bool result = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return result;
}

script_state::script_state(std::filesystem::path scripts_root)
    : impl_(std::make_shared<detail::state_impl>(std::move(scripts_root))) {}

script_state::~script_state() = default;

void script_state::bind(dialog_presenter& presenter, stage_controller& controller) {
  impl_->host = {impl_.get(), &presenter, &controller};
  lua_State* L = impl_->current();
  reserve(L, 2);
  lua_pushcfunction(L, detail::open_host);
  lua_pushlightuserdata(L, &impl_->host);
  std::string message;
  if (!protected_call(L, 1, 0, message)) throw error("cannot bind the host: " + message);
}

module_info script_state::load(std::string_view name) {
  if (!detail::valid_module_name(name)) {
    throw error("invalid module name '" + std::string(name) +
                "': a module name holds only letters, digits and underscores");
  }
  std::filesystem::path path = impl_->root / "ja" / (std::string(name) + ".lua");
  std::string source;
  if (!detail::read_text_file(path, source)) {
    throw error("module '" + std::string(name) + "' not found: no file " + path.string());
  }
  lua_State* L = impl_->current();
  reserve(L, 6);
  std::string chunk_name = std::string("=").append(name);
  std::string message;
  if (luaL_loadbufferx(L, source.data(), source.size(), chunk_name.c_str(), "t") != LUA_OK) {
    message = detail::describe(L, -1);
    lua_pop(L, 1);
    throw error("cannot load module '" + std::string(name) + "': " + message);
  }
  lua_pushcfunction(L, detail::l_run_module);
  lua_insert(L, -2);
  if (!protected_call(L, 1, 3, message)) {
    throw error("cannot load module '" + std::string(name) + "': " + message);
  }
  module_info info;
  info.name = name;
  int names = lua_absindex(L, -3), lines = lua_absindex(L, -2), functions = lua_absindex(L, -1);
  lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, names));
  for (lua_Integer i = 1; i <= n; ++i) {
    definition d{detail::text_at(L, names, i), detail::integer_at(L, lines, i), false};
    lua_rawgeti(L, functions, i);
    d.function = lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (d.function) info.entries.push_back(d.name);
    info.definitions.push_back(std::move(d));
  }
  if (lua_rawgeti(L, names, 0) == LUA_TNUMBER) info.core_required_at = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 4);
  impl_->modules.insert(chunk_name);
  return info;
}

// Runs `f` in protected mode with the entry name as light userdata; throws its error.
static lua_State* call_with_entry(detail::state_impl& impl, lua_CFunction f, std::string_view& entry,
                                  int nresults) {
  lua_State* L = impl.current();
  reserve(L, 4);
  lua_pushcfunction(L, f);
  lua_pushlightuserdata(L, &entry);
  std::string message;
  if (!protected_call(L, 1, nresults, message)) throw error(message);
  return L;
}

stepper script_state::call(std::string_view entry) {
  call_with_entry(*impl_, detail::l_call_entry, entry, 0);
  return stepper(impl_);
}

bool script_state::has_entry(std::string_view entry) const {
  lua_State* L = call_with_entry(*impl_, detail::l_has_entry, entry, 1);
  bool defined = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return defined;
}

void script_state::exec(std::string_view chunk, std::string_view chunk_name) {
  lua_State* L = impl_->current();
  reserve(L, 2);
  std::string name(chunk_name);
  std::string message;
  if (luaL_loadbufferx(L, chunk.data(), chunk.size(), name.c_str(), "t") != LUA_OK) {
    message = detail::describe(L, -1);
    lua_pop(L, 1);
    throw error(message);
  }
  if (!protected_call(L, 0, 0, message)) throw error(message);
}

script_position script_state::position() const {
  lua_State* L = impl_->active;
  if (L == nullptr) return {};
  lua_Debug ar;
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    if (lua_getinfo(L, "Sl", &ar) && ar.source != nullptr && impl_->modules.contains(ar.source)) {
      return {std::string(ar.source + 1), ar.currentline};
    }
  }
  return {};
}

std::string script_state::failure() const {
  lua_State* L = impl_->current();
  reserve(L, 3);
  lua_pushcfunction(L, detail::l_current_script);
  std::string message;
  if (!protected_call(L, 0, 1, message)) return message;
  lua_State* co = lua_tothread(L, -1);
  std::string text;
  int status = co != nullptr ? lua_status(co) : LUA_OK;
  if (status != LUA_OK && status != LUA_YIELD && lua_gettop(co) > 0 && lua_checkstack(co, 1)) {
    lua_pushvalue(co, -1);
    lua_xmove(co, L, 1);
    text = detail::describe(L, -1);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return text;
}

std::size_t script_state::memory() const {
  lua_State* L = impl_->main;
  return static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024 +
         static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB));
}

lua_State* script_state::lua() const noexcept { return impl_->main; }

const std::filesystem::path& script_state::scripts_root() const noexcept { return impl_->root; }

}  // namespace kataribe
