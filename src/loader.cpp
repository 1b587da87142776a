// The module loader. A module's chunk runs with a staging table for its environment: the globals it
// assigns are recorded there with the line assigning them, and reach the real globals only once the
// chunk has run through, so a failed load defines nothing.

#include "loader.h"

#include <fstream>
#include <iterator>

#include "lua_boundary.h"

namespace kataribe::detail {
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
// run through. Returns names (names[0]: where dialog_core was first required), lines, functions.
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

// Reads the report off the three tables that l_run_module left on top of the stack.
load_report read_report(lua_State* L, std::string_view name) {
  load_report report;
  report.info.name = name;
  int names = lua_absindex(L, -3), lines = lua_absindex(L, -2), functions = lua_absindex(L, -1);
  lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, names));
  for (lua_Integer i = 1; i <= n; ++i) {
    definition d{text_at(L, names, i), integer_at(L, lines, i), false};
    lua_rawgeti(L, functions, i);
    d.function = lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (d.function) report.info.entries.push_back(d.name);
    report.definitions.push_back(std::move(d));
  }
  if (lua_rawgeti(L, names, 0) == LUA_TNUMBER) {
    report.core_required_at = static_cast<int>(lua_tointeger(L, -1));
  }
  lua_pop(L, 1);
  return report;
}

}  // namespace

load_report load_module(state_impl& state, std::string_view name) {
  if (!valid_module_name(name)) {
    throw error("invalid module name '" + std::string(name) +
                "': a module name holds only letters, digits and underscores");
  }
  std::filesystem::path path = state.root / "ja" / (std::string(name) + ".lua");
  std::string source;
  if (!read_text_file(path, source)) {
    throw error("module '" + std::string(name) + "' not found: no file " + path.string());
  }
  lua_State* L = state.current();
  reserve(L, 6);
  std::string chunk_name = std::string("=").append(name);
  std::string message;
  if (luaL_loadbufferx(L, source.data(), source.size(), chunk_name.c_str(), "t") != LUA_OK) {
    message = describe(L, -1);
    lua_pop(L, 1);
    throw error("cannot load module '" + std::string(name) + "': " + message);
  }
  lua_pushcfunction(L, l_run_module);
  lua_insert(L, -2);
  if (!protected_call(L, 1, 3, message)) {
    throw error("cannot load module '" + std::string(name) + "': " + message);
  }
  load_report report = read_report(L, name);
  lua_pop(L, 3);
  state.modules.insert(chunk_name);
  return report;
}

bool read_text_file(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool valid_module_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kataribe::detail
