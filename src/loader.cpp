// The module loader. A module's chunk runs in an environment of its own (module_env.h): every
// global it assigns lands there, recorded with the line assigning it while the chunk runs. Once the
// chunk has run through, the functions among them are committed as shared globals, so that the
// host can call them; the rest stays the module's. A failed load commits nothing, and leaves the
// current script, and how the last one failed, as they were.

#include "loader.h"

#include <algorithm>
#include <cstring>

#include "dialog_core.h"
#include "lua_boundary.h"
#include "module_env.h"
#include "module_files.h"

namespace kataribe::detail {
namespace {

// Registry key of the set of the names that modules have committed.
const char committed_key = 0;

// Flags of a definition in the report of l_run_module.
enum : int { is_function = 1, is_committed = 2 };

// The line of the module's chunk at which L is running, 0 if it is not on L's stack.
int chunk_line(lua_State* L, const char* chunk_name) {
  lua_Debug ar;
  for (int level = 1; lua_getstack(L, level, &ar); ++level) {
    if (lua_getinfo(L, "Sl", &ar) && std::strcmp(ar.source, chunk_name) == 0) return ar.currentline;
  }
  return 0;
}

// __newindex of a module's environment while its chunk runs: records each new global with the line
// assigning it. upvalues: names, lines, chunk name
int l_record(lua_State* L) {
  if (!lua_isnil(L, 3) && lua_type(L, 2) == LUA_TSTRING) {
    int line = chunk_line(L, lua_tostring(L, lua_upvalueindex(3)));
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
// upvalues: names, the shared require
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

// A name no module may take as a shared global: one that a library or the host holds (a global
// that no module has committed), and the runtime's and the host's own names, held yet or not.
bool reserved(lua_State* L, int globals, int committed, int name) {
  const char* text = lua_tostring(L, name);
  for (const char* own : {current_script_slot, "dialog", "scene"}) {
    if (std::strcmp(text, own) == 0) return true;
  }
  for (const char* own : runtime_globals) {
    if (std::strcmp(text, own) == 0) return true;
  }
  lua_pushvalue(L, name);
  bool held = lua_rawget(L, globals) != LUA_TNIL;
  lua_pushvalue(L, name);
  bool by_module = lua_rawget(L, committed) != LUA_TNIL;
  lua_pop(L, 2);
  return held && !by_module;
}

// Sets each name of the table at 1 to its value in the global table.
int l_commit(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushnil(L);
  while (lua_next(L, 1) != 0) {  // stack: commits, _G, name, value
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, 2);
  }
  return 0;
}

// Commits the functions among the definitions (names at `names`, flags at `flags`) that `env`
// holds, and marks them committed in `flags`. All or nothing: setting a new global may run out of
// memory, and then the globals set so far get their old values back.
void commit(lua_State* L, int env, int names, int flags) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  int globals = lua_gettop(L);
  push_registry_table(L, &committed_key, [](lua_State* l) { lua_newtable(l); });
  int committed = lua_gettop(L);
  lua_newtable(L);  // name: value to set
  lua_newtable(L);  // name: value it replaces
  int commits = committed + 1, previous = committed + 2;
  lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, names));
  for (lua_Integer i = 1; i <= n; ++i) {
    lua_rawgeti(L, flags, i);
    lua_Integer f = lua_tointeger(L, -1);
    lua_pop(L, 1);
    lua_rawgeti(L, names, i);  // stack: ..., name
    if (!(f & is_function) || reserved(L, globals, committed, lua_gettop(L))) {
      lua_pop(L, 1);
      continue;
    }
    lua_pushinteger(L, f | is_committed);
    lua_rawseti(L, flags, i);
    lua_pushvalue(L, -1);
    lua_pushboolean(L, 1);
    lua_rawset(L, committed);
    lua_pushvalue(L, -1);
    lua_pushvalue(L, -1);
    lua_rawget(L, env);
    lua_rawset(L, commits);
    lua_pushvalue(L, -1);
    lua_rawget(L, globals);
    lua_rawset(L, previous);  // stack: ..., (name consumed)
  }
  lua_pushcfunction(L, l_commit);
  lua_pushvalue(L, commits);
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) {  // stack: ..., error
    lua_pushnil(L);
    while (lua_next(L, commits) != 0) {  // setting old values back takes no memory
      lua_pop(L, 1);
      lua_pushvalue(L, -1);
      lua_pushvalue(L, -1);
      lua_rawget(L, previous);
      lua_rawset(L, globals);
    }
    lua_error(L);
  }
  lua_settop(L, globals - 1);
}

// Appends a definition to the report tables out (names), out + 1 (lines), out + 2 (flags), and to
// `seen`. stack: name, line, value -> (nothing)
void add_definition(lua_State* L, int out, int seen) {
  lua_Integer i = static_cast<lua_Integer>(lua_rawlen(L, out)) + 1;
  lua_pushinteger(L, lua_type(L, -1) == LUA_TFUNCTION ? is_function : 0);
  lua_rawseti(L, out + 2, i);
  lua_pop(L, 1);
  lua_rawseti(L, out + 1, i);
  lua_pushvalue(L, -1);
  lua_pushboolean(L, 1);
  lua_rawset(L, seen);
  lua_rawseti(L, out, i);
}

// The body of the thread a module's chunk runs on: calls the chunk, which cannot pause there.
int l_chunk(lua_State* L) {
  lua_call(L, 0, 0);
  return 0;
}

// Runs the chunk at `chunk` on a thread of its own, so that where it fails can still be read off
// that thread's stack (a memory error says nowhere), and raises its error as text, with that
// position before it unless it has one. The thread runs on the call's budget, as a resume does.
void run_chunk(lua_State* L, int chunk) {
  lua_State* t = lua_newthread(L);  // anchored on L's stack
  lua_pushcfunction(t, l_chunk);
  lua_pushvalue(L, chunk);
  lua_xmove(L, t, 1);
  if (!start_count(t)) raise_spent(L);
  int nres = 0;
  int status = lua_resume(t, L, 1, &nres);
  if (status == LUA_OK) {
    lua_pop(L, 1);
    if (budget_spent(L)) raise_spent(L);
    return;
  }
  if (budget_spent(L)) mark_spent(L);
  position_text place = where(t);
  lua_resetthread(t);  // closes its to-be-closed variables, and lets go of what it holds
  lua_xmove(t, L, 1);  // stack: t, error
  if (!has_position(luaL_tolstring(L, -1, nullptr))) {
    lua_pushstring(L, place.text);
    lua_insert(L, -2);
    lua_concat(L, 2);
  }
  lua_error(L);
}

// Runs a module's chunk (1) in an environment of its own and commits its functions once
// it has run through. Returns the definitions: names (names[0]: how many came before dialog_core
// was first required), lines (lines[0]: how many were recorded; 0 for a line where none was) and
// flags.
int l_run_module(lua_State* L) {
  lua_Debug ar;
  lua_pushvalue(L, 1);
  lua_getinfo(L, ">S", &ar);
  lua_pushstring(L, ar.source);  // 2: the chunk name
  lua_newtable(L);               // 3: names recorded
  lua_newtable(L);               // 4: their lines
  lua_pushvalue(L, 3);
  push_base_require(L);
  lua_pushcclosure(L, l_require, 2);  // 5
  push_environment(L, 5);             // 6: env
  lua_getmetatable(L, 6);             // 7
  lua_pushvalue(L, 3);
  lua_pushvalue(L, 4);
  lua_pushvalue(L, 2);
  lua_pushcclosure(L, l_record, 3);
  lua_setfield(L, 7, "__newindex");
  lua_pushvalue(L, 6);
  if (lua_setupvalue(L, 1, 1) == nullptr) return luaL_error(L, "module chunk has no environment");
  run_chunk(L, 1);
  lua_pushnil(L);  // from here on what the module's functions assign is theirs, unrecorded
  lua_setfield(L, 7, "__newindex");

  lua_newtable(L);  // 8: names defined
  lua_newtable(L);  // 9: lines
  lua_newtable(L);  // 10: flags
  lua_newtable(L);  // 11: names seen
  lua_Integer core = lua_rawgeti(L, 3, 0) == LUA_TNUMBER ? lua_tointeger(L, -1) : -1;
  lua_pop(L, 1);
  if (core == 0) {
    lua_pushinteger(L, 0);
    lua_rawseti(L, 8, 0);
  }
  lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, 3));
  for (lua_Integer i = 1; i <= n; ++i) {
    lua_rawgeti(L, 3, i);
    lua_pushvalue(L, -1);
    lua_pushvalue(L, -1);
    bool listed = lua_rawget(L, 11) != LUA_TNIL;
    lua_pop(L, 1);
    lua_rawget(L, 6);  // stack: name, value
    if (listed || lua_isnil(L, -1)) {
      lua_pop(L, 2);
    } else {
      lua_rawgeti(L, 4, i);
      lua_insert(L, -2);
      add_definition(L, 8, 11);
    }
    if (i == core) {
      lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, 8)));
      lua_rawseti(L, 8, 0);
    }
  }
  lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, 8)));
  lua_rawseti(L, 9, 0);  // lines[0]: how many were recorded
  lua_pushnil(L);
  while (lua_next(L, 6) != 0) {  // what was set past the recording, as with rawset
    lua_pushvalue(L, -2);
    if (lua_type(L, -1) != LUA_TSTRING || lua_rawget(L, 11) != LUA_TNIL) {
      lua_pop(L, 2);
      continue;
    }
    lua_pop(L, 1);
    lua_pushvalue(L, -2);
    lua_pushinteger(L, 0);
    lua_pushvalue(L, -3);  // stack: key, value, key, 0, value
    add_definition(L, 8, 11);
    lua_pop(L, 1);
  }
  commit(L, 6, 8, 10);
  lua_settop(L, 10);
  return 3;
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

// Reads the report off the three tables that l_run_module left on top of the stack. Definitions
// past the ones recorded (lines[0] of them) come in no order of their own: they are sorted by name.
load_report read_report(lua_State* L, std::string_view name) {
  load_report report;
  report.info.name = name;
  int names = lua_absindex(L, -3), lines = lua_absindex(L, -2), flags = lua_absindex(L, -1);
  lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, names));
  for (lua_Integer i = 1; i <= n; ++i) {
    int f = integer_at(L, flags, i);
    report.definitions.push_back({text_at(L, names, i), integer_at(L, lines, i),
                                  (f & is_function) != 0, (f & is_committed) != 0});
  }
  auto unrecorded = report.definitions.begin() + integer_at(L, lines, 0);
  std::sort(unrecorded, report.definitions.end(),
            [](const definition& a, const definition& b) { return a.name < b.name; });
  for (const definition& d : report.definitions) {
    if (d.committed) report.info.entries.push_back(d.name);
  }
  if (lua_rawgeti(L, names, 0) == LUA_TNUMBER) {
    report.core_required_at = static_cast<int>(lua_tointeger(L, -1));
  }
  lua_pop(L, 1);
  return report;
}

// Pops values off a stack when it goes, however it goes.
class pop_on_exit {
 public:
  pop_on_exit(lua_State* L, int n) : L_(L), n_(n) {}
  ~pop_on_exit() { lua_pop(L_, n_); }
  pop_on_exit(const pop_on_exit&) = delete;
  pop_on_exit& operator=(const pop_on_exit&) = delete;

 private:
  lua_State* L_;
  int n_;
};

}  // namespace

load_report load_module(state_impl& state, std::string_view name) {
  std::string source, why;
  switch (read_module(state.root, name, source, why)) {
    case module_read::invalid_name:
    case module_read::refused: throw error(why);
    case module_read::missing: throw error("module '" + std::string(name) + "' not found: " + why);
    case module_read::done: break;
  }
  lua_State* L = state.current();
  reserve(L, 8);
  std::string chunk_name = std::string("=").append(name);
  state.modules.insert(chunk_name);
  const std::string failed = "cannot load module '" + std::string(name) + "': ";
  std::string message;
  lua_pushcfunction(L, l_save_current_script);  // a module's chunk may start a script
  if (!protected_call(L, 0, 1, message)) throw error(failed + message);
  pop_on_exit saved(L, 1);
  if (luaL_loadbufferx(L, source.data(), source.size(), chunk_name.c_str(), "t") != LUA_OK) {
    message = value_text(L, -1);
    lua_pop(L, 1);
    throw error(failed + message);
  }
  lua_pushcfunction(L, l_run_module);
  lua_insert(L, -2);
  if (!protected_call(L, 1, 3, message)) {
    lua_pushcfunction(L, l_restore_current_script);
    lua_pushvalue(L, -2);
    std::string ignored;  // it takes no memory but stack space, which is reserved
    protected_call(L, 1, 0, ignored);
    // What the chunk made is garbage now: collected at once, or a buffer of the next call, which
    // Lua grows without collecting first, could find no room.
    lua_gc(L, LUA_GCCOLLECT, 0);
    throw error(failed + message);
  }
  pop_on_exit results(L, 3);
  return read_report(L, name);
}

}  // namespace kataribe::detail
