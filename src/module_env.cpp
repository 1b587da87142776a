// Module environments and read-only views. A view is an empty table whose metatable reads the
// viewed table and refuses every assignment; its metatable is hidden, so nothing but rawset can
// change the view, and each environment has views of its own (a cache from viewed table to view,
// weak in its keys), so a rawset on a view reaches no other module.

#include "module_env.h"

namespace kataribe::detail {
namespace {

// Registry key of the table of base functions.
const char base_key = 0;

enum base_function : int {
  base_require = 1,
  base_load,
  base_getmetatable,
  base_collect,
  base_setmetatable,
};

// Replaces the value at `index` by its view if it is a table. `cache` maps tables to their views.
void to_view(lua_State* L, int index, int cache);

// __index of a view, and of an environment over the global table. upvalues: the viewed table,
// the cache
int l_view_index(lua_State* L) {
  lua_settop(L, 2);
  lua_gettable(L, lua_upvalueindex(1));
  to_view(L, 2, lua_upvalueindex(2));
  return 1;
}

// __newindex of a view.
int l_view_newindex(lua_State* L) {
  return luaL_error(L, "a script cannot change a table of the runtime, a library or the host");
}

void to_view(lua_State* L, int index, int cache) {
  if (lua_type(L, index) != LUA_TTABLE) return;
  index = lua_absindex(L, index);
  luaL_checkstack(L, 5, "view");
  lua_pushvalue(L, index);
  if (lua_rawget(L, cache) == LUA_TTABLE) {
    lua_replace(L, index);
    return;
  }
  lua_pop(L, 1);
  lua_newtable(L);  // the view
  lua_createtable(L, 0, 3);
  lua_pushvalue(L, index);
  lua_pushvalue(L, cache);
  lua_pushcclosure(L, l_view_index, 2);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, l_view_newindex);
  lua_setfield(L, -2, "__newindex");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_setmetatable(L, -2);
  lua_pushvalue(L, index);
  lua_pushvalue(L, -2);
  lua_rawset(L, cache);  // stack: ..., view
  lua_replace(L, index);
}

// Calls the function at upvalue 1 with the arguments on the stack; returns the results' count.
int call_kept(lua_State* L) {
  int nargs = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, nargs, LUA_MULTRET);
  return lua_gettop(L);
}

// Calls a function and gives its results through views. upvalues: the function, the cache
int l_viewing(lua_State* L) {
  int results = call_kept(L);
  for (int i = 1; i <= results; ++i) to_view(L, i, lua_upvalueindex(2));
  return results;
}

// load(chunk [, name [, mode [, env]]]), the environment defaulting to the module's.
// upvalues: the shared load, the environment
int l_env_load(lua_State* L) {
  if (lua_gettop(L) < 4) {
    lua_settop(L, 3);
    lua_pushvalue(L, lua_upvalueindex(2));
  }
  lua_settop(L, 4);
  return call_kept(L);
}

// collectgarbage without the options that change how the shared collector runs.
// upvalue: the shared collectgarbage
int l_env_collect(lua_State* L) {
  static const char* const allowed[] = {"collect", "step", "count", "isrunning", nullptr};
  luaL_checkoption(L, 1, "collect", allowed);
  return call_kept(L);
}

// A message handler runs where the error arose; when the instruction budget raised it there, Lua
// runs the handler with the count hook off, and a handler that loops would never end. So a
// module's xpcall(f, msgh, ...) calls msgh once the error has unwound.
int finish_xpcall(lua_State* L, int status, lua_KContext) {
  if (status == LUA_OK || status == LUA_YIELD) {  // stack: msgh, results...
    lua_pushboolean(L, 1);
    lua_replace(L, 1);
    return lua_gettop(L);
  }
  lua_pushvalue(L, 1);  // stack: msgh, error, msgh
  lua_insert(L, -2);
  lua_pcall(L, 1, 1, 0);
  lua_pushboolean(L, 0);
  lua_replace(L, 1);
  return 2;
}

int l_env_xpcall(lua_State* L) {
  luaL_checktype(L, 2, LUA_TFUNCTION);
  int nargs = lua_gettop(L) - 2;
  lua_pushvalue(L, 2);
  lua_remove(L, 2);
  lua_insert(L, 1);  // stack: msgh, f, args...
  return finish_xpcall(L, lua_pcallk(L, nargs, LUA_MULTRET, 0, 0, finish_xpcall), 0);
}

// setmetatable without __gc: Lua runs a finalizer with the count hook off.
// upvalue: the shared setmetatable
int l_env_setmetatable(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    if (lua_rawget(L, 2) != LUA_TNIL) return luaL_error(L, "a script cannot set a __gc metamethod");
    lua_pop(L, 1);
  }
  return call_kept(L);
}

void push_base(lua_State* L, base_function f) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, &base_key);
  lua_rawgeti(L, -1, f);
  lua_remove(L, -2);
}

// Sets stand_ins[name] to a closure of `f` over the `upvalues` values on top of the stack.
void stand_in(lua_State* L, int stand_ins, const char* name, lua_CFunction f, int upvalues) {
  lua_pushcclosure(L, f, upvalues);
  lua_setfield(L, stand_ins, name);
}

}  // namespace

void push_environment(lua_State* L, int require) {
  require = lua_absindex(L, require);
  luaL_checkstack(L, 8, "environment");
  lua_newtable(L);  // env
  int env = lua_gettop(L);
  lua_createtable(L, 0, 7);  // stand-ins: set in env as well, kept in its metatable
  lua_newtable(L);           // cache
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  int stand_ins = env + 1, cache = env + 2;

  lua_pushvalue(L, env);
  lua_setfield(L, stand_ins, "_G");
  lua_pushvalue(L, require);
  lua_pushvalue(L, cache);
  stand_in(L, stand_ins, "require", l_viewing, 2);
  push_base(L, base_getmetatable);
  lua_pushvalue(L, cache);
  stand_in(L, stand_ins, "getmetatable", l_viewing, 2);
  push_base(L, base_load);
  lua_pushvalue(L, env);
  stand_in(L, stand_ins, "load", l_env_load, 2);
  push_base(L, base_collect);
  stand_in(L, stand_ins, "collectgarbage", l_env_collect, 1);
  push_base(L, base_setmetatable);
  stand_in(L, stand_ins, "setmetatable", l_env_setmetatable, 1);
  stand_in(L, stand_ins, "xpcall", l_env_xpcall, 0);

  lua_pushnil(L);
  while (lua_next(L, stand_ins) != 0) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, env);
  }

  lua_createtable(L, 0, 3);  // the environment's metatable
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushvalue(L, cache);
  lua_pushcclosure(L, l_view_index, 2);
  lua_setfield(L, -2, "__index");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_pushvalue(L, stand_ins);
  lua_setfield(L, -2, stand_ins_field);
  lua_setmetatable(L, env);
  lua_settop(L, env);
}

void keep_base_functions(lua_State* L) {
  const char* names[] = {"require", "load", "getmetatable", "collectgarbage", "setmetatable"};
  lua_createtable(L, 5, 0);
  for (int i = 0; i < 5; ++i) {
    lua_getglobal(L, names[i]);
    lua_rawseti(L, -2, i + 1);
  }
  lua_rawsetp(L, LUA_REGISTRYINDEX, &base_key);
}

void push_base_require(lua_State* L) { push_base(L, base_require); }

}  // namespace kataribe::detail
