#include "lua_boundary.h"

namespace kataribe::detail {
namespace {

int l_push_view(lua_State* L) {
  const auto* text = static_cast<const std::string_view*>(lua_touserdata(L, 1));
  lua_pushlstring(L, text->data(), text->size());
  return 1;
}

int l_tostring(lua_State* L) {
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

}  // namespace

int push_text(lua_State* L, std::string_view text) {
  if (!lua_checkstack(L, 3)) {
    lua_pushliteral(L, "stack overflow");  // fits: Lua keeps LUA_MINSTACK free slots for C
    return LUA_ERRMEM;
  }
  lua_pushcfunction(L, l_push_view);
  lua_pushlightuserdata(L, &text);
  return lua_pcall(L, 1, 1, 0);  // stack: text or error
}

std::string value_text(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (lua_type(L, index) == LUA_TSTRING) {
    size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    return std::string(text, size);
  }
  std::string type = lua_typename(L, lua_type(L, index));
  if (!lua_checkstack(L, 2)) return "(a " + type + " value)";
  lua_pushcfunction(L, l_tostring);
  lua_pushvalue(L, index);
  if (lua_pcall(L, 1, 1, 0) != LUA_OK || lua_type(L, -1) != LUA_TSTRING) {
    lua_pop(L, 1);
    return "(a " + type + " value)";
  }
  std::string text = lua_tostring(L, -1);
  lua_pop(L, 1);
  return text;
}

bool protected_call(lua_State* L, int nargs, int nresults, std::string& message) {
  if (lua_pcall(L, nargs, nresults, 0) == LUA_OK) return true;
  message = value_text(L, -1);
  lua_pop(L, 1);
  return false;
}

}  // namespace kataribe::detail
