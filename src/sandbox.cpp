// The libraries of a script state: what scripts and Lua hosts need, and no way to reach files other
// than the modules under the scripts root.

#include "dialog_core.h"
#include "loader.h"
#include "lua_boundary.h"
#include "state_impl.h"

namespace kataribe::detail {
namespace {

// load(chunk [, name [, mode [, env]]]) taking text chunks only.
int l_load(lua_State* L) {
  lua_settop(L, 4);
  lua_pushliteral(L, "t");
  lua_replace(L, 3);
  lua_pushvalue(L, lua_upvalueindex(1));  // the base library's load
  lua_insert(L, 1);
  lua_call(L, 4, LUA_MULTRET);
  return lua_gettop(L);
}

// Searcher for `require`: <root>/<name>.lua, text only.
int l_search_root(lua_State* L) {
  size_t size = 0;
  const char* name = luaL_checklstring(L, 1, &size);
  const char* root = lua_tostring(L, lua_upvalueindex(1));
  if (!valid_module_name({name, size})) {
    lua_pushfstring(L, "no module '%s' in the scripts root (not a module name)", name);
    return 1;
  }
  int status = LUA_ERRFILE;
  guarded(L, [&] {
    std::string source;
    if (read_text_file(std::string(root) + "/" + name + ".lua", source)) {
      std::string chunk_name = std::string("=") + name;
      status = luaL_loadbufferx(L, source.data(), source.size(), chunk_name.c_str(), "t");
    }
    return 0;
  });
  if (status == LUA_ERRFILE) {
    lua_pushfstring(L, "no file '%s/%s.lua'", root, name);
    return 1;
  }
  if (status != LUA_OK) {
    return luaL_error(L, "error loading module '%s': %s", name, lua_tostring(L, -1));
  }
  lua_pushfstring(L, "%s/%s.lua", root, name);
  return 2;
}

void open(lua_State* L, const char* name, lua_CFunction open) {
  luaL_requiref(L, name, open, 1);
  lua_pop(L, 1);
}

}  // namespace

int open_sandbox(lua_State* L) {
  lua_pushstring(L, static_cast<const std::string*>(lua_touserdata(L, 1))->c_str());
  lua_replace(L, 1);
  lua_pushboolean(L, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");  // package ignores LUA_PATH and LUA_CPATH
  open(L, LUA_GNAME, luaopen_base);
  open(L, LUA_LOADLIBNAME, luaopen_package);
  open(L, LUA_COLIBNAME, luaopen_coroutine);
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
  lua_pop(L, 1);

  lua_getglobal(L, LUA_LOADLIBNAME);
  for (const char* field : {"loadlib", "searchpath"}) {
    lua_pushnil(L);
    lua_setfield(L, -2, field);
  }
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "path");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "cpath");
  lua_getfield(L, -1, "searchers");  // stack: root, package, searchers
  lua_createtable(L, 2, 0);
  lua_rawgeti(L, -2, 1);  // the preload searcher
  lua_rawseti(L, -2, 1);
  lua_pushvalue(L, 1);
  lua_pushcclosure(L, l_search_root, 1);
  lua_rawseti(L, -2, 2);
  lua_setfield(L, -3, "searchers");
  lua_pop(L, 1);
  lua_getfield(L, -1, "preload");
  lua_pushcfunction(L, luaopen_dialog_core);
  lua_setfield(L, -2, "dialog_core");
  lua_pop(L, 2);
  return 0;
}

}  // namespace kataribe::detail
