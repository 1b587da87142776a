// The libraries of a script state: what scripts and Lua hosts need, no way to reach files other
// than the modules under the scripts root (`require` finds them as a load does), and `print` and
// `warn` that go to the state's output rather than to standard output.

#include <cstdio>
#include <utility>

#include "dialog_core.h"
#include "lua_boundary.h"
#include "module_env.h"
#include "module_files.h"
#include "state_impl.h"

namespace kataribe::detail {
namespace {

// load(chunk [, name [, mode [, env]]]) taking text chunks only. Without an environment the chunk
// gets the global table, as with the base library's load.
int l_load(lua_State* L) {
  int nargs = lua_gettop(L) < 4 ? 3 : 4;
  lua_settop(L, nargs);
  lua_pushliteral(L, "t");
  lua_replace(L, 3);
  lua_pushvalue(L, lua_upvalueindex(1));  // the base library's load
  lua_insert(L, 1);
  lua_call(L, nargs, LUA_MULTRET);
  return lua_gettop(L);
}

// Searcher for `require`: the module of that name, found and read as a load finds and reads it
// (module_files.h), run in an environment of its own, so that what it assigns stays its own.
int l_search_modules(lua_State* L) {
  size_t size = 0;
  const char* name = luaL_checklstring(L, 1, &size);
  module_read read = module_read::done;
  int status = LUA_OK;
  guarded(L, [&] {
    std::string source, why;
    const std::filesystem::path& root = state_of(L).root;
    read = read_module(root, {name, size}, source, why);
    if (read == module_read::done) {
      if (push_text(L, module_file(root, name).string()) != LUA_OK) return -1;  // stack: path
      std::string chunk_name = std::string("=") + name;
      status = luaL_loadbufferx(L, source.data(), source.size(), chunk_name.c_str(), "t");
      return 0;
    }
    return push_text(L, why) == LUA_OK ? 0 : -1;
  });
  if (read == module_read::missing || read == module_read::invalid_name) return 1;  // stack: why
  if (read == module_read::refused) return lua_error(L);
  if (status != LUA_OK) {
    return luaL_error(L, "error loading module '%s': %s", name, lua_tostring(L, -1));
  }
  push_base_require(L);
  push_environment(L, -1);
  lua_setupvalue(L, -3, 1);  // stack: path, chunk, require
  lua_pop(L, 1);
  lua_insert(L, -2);
  return 2;
}

// The runtime's loader in package.preload: opens the runtime unless `require` holds it as loaded,
// so that a script calling the loader itself replaces no verb and loses no failure.
int l_open_runtime(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
  if (lua_getfield(L, -1, "dialog_core") != LUA_TNIL) return 0;
  lua_settop(L, 0);
  return luaopen_dialog_core(L);
}

// The module of the innermost Lua function on L's stack: its chunk name, "" if there is none.
std::string calling_module(lua_State* L) {
  lua_Debug ar;
  if (!innermost_lua(L, ar)) return "";
  return ar.source[0] == '=' || ar.source[0] == '@' ? ar.source + 1 : ar.short_src;
}

void write_output(state_impl& state, std::string_view module, std::string_view text) {
  if (state.output) {
    state.output(module, text);
    return;
  }
  std::string line = module.empty() ? std::string() : std::string(module) + ": ";
  line.append(text).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Hands the text on top of the stack to the state's output.
int emit(lua_State* L) {
  size_t size = 0;
  const char* text = lua_tolstring(L, -1, &size);
  return guarded(L, [&] {
    write_output(state_of(L), calling_module(L), {text, size});
    return 0;
  });
}

// print(...): the values through tostring, separated by tabs, to the state's output.
int l_print(lua_State* L) {
  int n = lua_gettop(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; ++i) {
    if (i > 1) luaL_addchar(&b, '\t');
    luaL_tolstring(L, i, nullptr);
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
  return emit(L);
}

// warn(msg1, ...): "warning: " and the texts, to the state's output. Control messages ("@on",
// "@off") are ignored: warnings are always on.
int l_warn(lua_State* L) {
  int n = lua_gettop(L);
  luaL_checkstring(L, 1);
  for (int i = 2; i <= n; ++i) luaL_checkstring(L, i);
  if (n == 1 && lua_tostring(L, 1)[0] == '@') return 0;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  luaL_addstring(&b, "warning: ");
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, i);
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
  return emit(L);
}

// The warnings of the runtime itself (an error in a __gc metamethod), in pieces.
void warn_from_runtime(void* ud, const char* message, int to_continue) {
  auto& state = *static_cast<state_impl*>(ud);
  try {
    state.warning += message;
    if (to_continue) return;
    std::string text = "warning: " + std::exchange(state.warning, {});
    write_output(state, "", text);
  } catch (...) {
    state.warning.clear();  // a warning is not worth a failure
  }
}

void open(lua_State* L, const char* name, lua_CFunction open) {
  luaL_requiref(L, name, open, 1);
  lua_pop(L, 1);
}

}  // namespace

int open_sandbox(lua_State* L) {
  lua_pushboolean(L, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");  // package ignores LUA_PATH and LUA_CPATH
  open(L, LUA_GNAME, luaopen_base);
  open(L, LUA_LOADLIBNAME, luaopen_package);
  open(L, LUA_COLIBNAME, luaopen_coroutine);
  count_coroutines(L);
  open(L, LUA_TABLIBNAME, luaopen_table);
  open(L, LUA_STRLIBNAME, luaopen_string);
  open(L, LUA_MATHLIBNAME, luaopen_math);
  open(L, LUA_UTF8LIBNAME, luaopen_utf8);

  lua_pushglobaltable(L);
  lua_pushnil(L);
  lua_setfield(L, -2, "dofile");
  lua_pushnil(L);
  lua_setfield(L, -2, "loadfile");
  lua_getfield(L, -1, "load");
  lua_pushcclosure(L, l_load, 1);
  lua_setfield(L, -2, "load");
  lua_pushcfunction(L, l_print);
  lua_setfield(L, -2, "print");
  lua_pushcfunction(L, l_warn);
  lua_setfield(L, -2, "warn");
  lua_pop(L, 1);
  lua_setwarnf(L, warn_from_runtime, &state_of(L));

  lua_getglobal(L, LUA_LOADLIBNAME);
  for (const char* field : {"loadlib", "searchpath"}) {
    lua_pushnil(L);
    lua_setfield(L, -2, field);
  }
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "path");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "cpath");
  lua_getfield(L, -1, "searchers");  // stack: package, searchers
  lua_createtable(L, 2, 0);
  lua_rawgeti(L, -2, 1);  // the preload searcher
  lua_rawseti(L, -2, 1);
  lua_pushcfunction(L, l_search_modules);
  lua_rawseti(L, -2, 2);
  lua_setfield(L, -3, "searchers");
  lua_pop(L, 1);
  lua_getfield(L, -1, "preload");
  lua_pushcfunction(L, l_open_runtime);
  lua_setfield(L, -2, "dialog_core");
  lua_pop(L, 2);
  keep_base_functions(L);
  return 0;
}

}  // namespace kataribe::detail
