// Module environments and read-only views.
//
// Reading a global that a module's environment does not hold follows plain tables, which Lua walks
// without calling C: the environment's metatable sends the read on to its table of shared names,
// whose metatable sends it on to the global table. The table of shared names holds a view, by name,
// of each shared global whose value is a table; every other shared global (a verb, a base function,
// an entry) is read from the global table as it is at that moment.
//
// A view is an empty table whose metatable reads what it views, a table or the global of a name,
// and refuses every assignment; what it reads is a view too if it is a table, and the global table
// read through a view is the environment itself. An environment's views share one metatable, hidden
// from the module, and each environment has views of its own (a cache from viewed table to view,
// weak in its keys), so a rawset on a view reaches no other module.

#include "module_env.h"

#include <initializer_list>
#include <utility>

#include "lua_boundary.h"

namespace kataribe::detail {
namespace {

// Registry keys: the table of base functions; the names of the shared globals that hold tables, as
// the tables of shared names hold them (name: true); the set of every environment's table of
// shared names, weak in its keys.
const char base_key = 0;
const char table_names_key = 0;
const char name_tables_key = 0;

enum base_function : int {
  base_require = 1,
  base_load,
  base_getmetatable,
  base_collect,
  base_setmetatable,
};

// Fields of an environment's cache besides its views: the views' metatable, and what each view
// reads (view: viewed table or global name, weak in its keys).
enum cache_field : int { views_metatable = 1, views_targets };

// Fields of the metatable of a table of shared names: the environment's cache, and its stand-ins.
enum names_field : int { names_cache = 1, names_stand_ins };

// Replaces the value at `index` by its view if it is a table. `cache` is the environment's.
void to_view(lua_State* L, int index, int cache);

// __index of a view. upvalue: the cache
int l_view_index(lua_State* L) {
  lua_settop(L, 2);
  lua_rawgeti(L, lua_upvalueindex(1), views_targets);
  lua_pushvalue(L, 1);
  if (lua_rawget(L, 3) == LUA_TSTRING) {  // stack: view, key, targets, name
    lua_pushglobaltable(L);
    lua_pushvalue(L, 4);
    if (lua_gettable(L, -2) == LUA_TNIL) {
      return luaL_error(L, "attempt to index a nil value (global '%s')", lua_tostring(L, 4));
    }
  }
  lua_pushvalue(L, 2);
  lua_gettable(L, -2);
  to_view(L, -1, lua_upvalueindex(1));
  return 1;
}

// __newindex of a view.
int l_view_newindex(lua_State* L) {
  return luaL_error(L, "a script cannot change a table of the runtime, a library or the host");
}

// Pushes a new view of the value at `target`: a table, or the name of a global.
void push_view(lua_State* L, int cache, int target) {
  lua_newtable(L);
  lua_rawgeti(L, cache, views_metatable);
  lua_setmetatable(L, -2);
  lua_rawgeti(L, cache, views_targets);
  lua_pushvalue(L, -2);
  lua_pushvalue(L, target);
  lua_rawset(L, -3);
  lua_pop(L, 1);  // stack: ..., view
}

void to_view(lua_State* L, int index, int cache) {
  if (lua_type(L, index) != LUA_TTABLE) return;
  index = lua_absindex(L, index);
  cache = lua_absindex(L, cache);
  luaL_checkstack(L, 5, "view");
  lua_pushvalue(L, index);
  if (lua_rawget(L, cache) == LUA_TTABLE) {
    lua_replace(L, index);
    return;
  }
  lua_pop(L, 1);
  push_view(L, cache, index);
  lua_pushvalue(L, index);
  lua_pushvalue(L, -2);
  lua_rawset(L, cache);  // stack: ..., view
  lua_replace(L, index);
}

// Pushes a new table weak in its keys.
void push_weak_table(lua_State* L) {
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
}

// Pushes a new cache for the environment at `env`, which views of the global table read as.
void push_cache(lua_State* L, int env) {
  push_weak_table(L);
  lua_createtable(L, 0, 3);  // the views' metatable
  lua_pushvalue(L, -2);
  lua_pushcclosure(L, l_view_index, 1);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, l_view_newindex);
  lua_setfield(L, -2, "__newindex");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_rawseti(L, -2, views_metatable);
  push_weak_table(L);
  lua_rawseti(L, -2, views_targets);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushvalue(L, env);
  lua_rawset(L, -3);
}

// Whether the key on top of the stack is in the table at `t`. Pops nothing.
bool holds(lua_State* L, int t) {
  lua_pushvalue(L, -1);
  bool held = lua_rawget(L, t) != LUA_TNIL;
  lua_pop(L, 1);
  return held;
}

// Makes the table of shared names at `names` hold, besides its stand-ins, a view by name of each
// name of `table_names` (but the stand-ins' names), and nothing else.
void fill_names(lua_State* L, int names, int table_names) {
  luaL_checkstack(L, 6, "environment");
  lua_getmetatable(L, names);
  lua_rawgeti(L, -1, names_cache);
  lua_rawgeti(L, -2, names_stand_ins);
  int cache = lua_gettop(L) - 1, stand_ins = cache + 1;
  lua_pushnil(L);
  while (lua_next(L, names) != 0) {  // setting a field that exists to nil is allowed while walking
    lua_pop(L, 1);
    if (!holds(L, table_names) && !holds(L, stand_ins)) {
      lua_pushvalue(L, -1);
      lua_pushnil(L);
      lua_rawset(L, names);
    }
  }
  lua_pushnil(L);
  while (lua_next(L, table_names) != 0) {
    lua_pop(L, 1);
    if (!holds(L, names)) {
      lua_pushvalue(L, -1);
      push_view(L, cache, lua_gettop(L));
      lua_rawset(L, names);
    }
  }
  lua_pop(L, 3);
}

// Pushes the names of the global table's string keys whose values are tables, but `_G`, which a
// module's environment holds as itself: name: true.
void push_table_names(lua_State* L) {
  luaL_checkstack(L, 5, "environment");
  lua_newtable(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {  // stack: names, globals, key, value
    if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TTABLE) {
      lua_pushvalue(L, -2);
      lua_pushboolean(L, 1);
      lua_rawset(L, -6);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  lua_pushliteral(L, LUA_GNAME);
  lua_pushnil(L);
  lua_rawset(L, -3);
}

// Whether the tables at `a` and `b` have the same keys.
bool same_keys(lua_State* L, int a, int b) {
  for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    lua_pushnil(L);
    while (lua_next(L, from) != 0) {
      lua_pop(L, 1);
      lua_pushvalue(L, -1);
      if (lua_rawget(L, to) == LUA_TNIL) {
        lua_pop(L, 2);
        return false;
      }
      lua_pop(L, 1);
    }
  }
  return true;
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

// Pushes the names of the shared globals that hold tables, bringing every table of shared names up
// to date with them if they have changed.
void push_current_table_names(lua_State* L) {
  push_table_names(L);
  int now = lua_gettop(L);
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &table_names_key) == LUA_TTABLE &&
      same_keys(L, now, now + 1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pop(L, 1);
  lua_pushvalue(L, now);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &table_names_key);
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &name_tables_key) == LUA_TTABLE) {
    lua_pushnil(L);
    while (lua_next(L, now + 1) != 0) {  // stack: now, set, names, true
      lua_pop(L, 1);
      fill_names(L, now + 2, now);
    }
  }
  lua_pop(L, 1);
}

}  // namespace

void push_environment(lua_State* L, int require) {
  require = lua_absindex(L, require);
  luaL_checkstack(L, 8, "environment");
  lua_newtable(L);  // env
  int env = lua_gettop(L);
  lua_createtable(L, 0, 7);  // stand-ins: set in the shared names as well, kept in their metatable
  push_cache(L, env);
  lua_newtable(L);  // shared names
  int stand_ins = env + 1, cache = env + 2, names = env + 3;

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
    lua_rawset(L, names);
  }

  lua_createtable(L, 2, 1);  // the shared names' metatable
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_setfield(L, -2, "__index");
  lua_pushvalue(L, cache);
  lua_rawseti(L, -2, names_cache);
  lua_pushvalue(L, stand_ins);
  lua_rawseti(L, -2, names_stand_ins);
  lua_setmetatable(L, names);
  push_current_table_names(L);
  fill_names(L, names, names + 1);
  lua_pop(L, 1);
  push_registry_table(L, &name_tables_key, push_weak_table);
  lua_pushvalue(L, names);
  lua_pushboolean(L, 1);
  lua_rawset(L, -3);
  lua_pop(L, 1);

  lua_createtable(L, 0, 2);  // the environment's metatable
  lua_pushvalue(L, names);
  lua_setfield(L, -2, "__index");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_setmetatable(L, env);
  lua_settop(L, env);
}

void refresh_shared_names(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &name_tables_key) == LUA_TTABLE) {
    push_current_table_names(L);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

int l_refresh_shared_names(lua_State* L) {
  refresh_shared_names(L);
  return 0;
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
