/*
 * Carries text and errors between C++ and Lua so that a Lua error, running out of memory included,
 * comes back as a status or a string. Text goes in through push_through, which runs a small C
 * function under lua_pcall; errors come out through protected_call, which has value_text turn the
 * error value into a string. The position helpers read the call stack and tell whether a message
 * already starts with a place.
 */
#include "lua_boundary.h"

#include <cctype>
#include <cstdio>

namespace kataribe::detail {
namespace {

int l_push_view(lua_State* L) {
  const auto* text = static_cast<const std::string_view*>(lua_touserdata(L, 1));
  lua_pushlstring(L, text->data(), text->size());
  return 1;
}

// The text at 1 with the position of the innermost Lua function before it (the caller of
// push_error_text is a C function: l_push_error is never that).
int l_push_error(lua_State* L) {
  const auto* text = static_cast<const std::string_view*>(lua_touserdata(L, 1));
  lua_pushstring(L, has_position(*text) ? "" : where(L).text);
  lua_pushlstring(L, text->data(), text->size());
  lua_concat(L, 2);
  return 1;
}

int l_tostring(lua_State* L) {
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

// Leaves one value on L whatever happens. The view crosses as light userdata, which allocates
// nothing, so what can fail for memory runs inside the pcall.
int push_through(lua_State* L, lua_CFunction f, std::string_view& text) {
  if (!lua_checkstack(L, 4)) {
    lua_pushliteral(L, "stack overflow");  // fits: Lua keeps LUA_MINSTACK free slots for C
    return LUA_ERRMEM;
  }
  lua_pushcfunction(L, f);
  lua_pushlightuserdata(L, &text);
  return lua_pcall(L, 1, 1, 0);  // stack: text or error
}

}  // namespace

int push_text(lua_State* L, std::string_view text) { return push_through(L, l_push_view, text); }

int push_error_text(lua_State* L, std::string_view text) {
  return push_through(L, l_push_error, text);
}

// C functions report currentline -1 and are passed over.
bool innermost_lua(lua_State* L, lua_Debug& ar) {
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) return true;
  }
  return false;
}

position_text where(lua_State* L) {
  position_text at{};
  lua_Debug ar;
  if (innermost_lua(L, ar)) {
    std::snprintf(at.text, sizeof at.text, "%s:%d: ", ar.short_src, ar.currentline);
  }
  return at;
}

// "mod:12: oops" has a position; "error: bad" has none, as no digit follows its colon.
bool has_position(std::string_view text) {
  size_t colon = 0;
  if (text.starts_with("[string \"")) {
    size_t end = text.find("\"]:");
    if (end == std::string_view::npos) return false;
    // Steps over `"]` to the colon, so colons inside the quoted chunk name don't count.
    colon = end + 2;
  } else {
    colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (char c : text.substr(0, colon)) {
      if (std::isspace(static_cast<unsigned char>(c))) return false;
    }
  }
  size_t digits = colon + 1;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  return digits > colon + 1 && text.substr(digits, 2) == ": ";
}

std::string value_text(lua_State* L, int index) {
  // The pushes below would shift a relative index.
  index = lua_absindex(L, index);
  if (lua_type(L, index) == LUA_TSTRING) {
    size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    return std::string(text, size);
  }
  std::string type = lua_typename(L, lua_type(L, index));
  if (!lua_checkstack(L, 2)) return "(a " + type + " value)";
  // Converting may run a __tostring metamethod, which can raise, hence the pcall.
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

// On failure the error is popped, so none of the nresults slots are there.
bool protected_call(lua_State* L, int nargs, int nresults, std::string& message) {
  if (lua_pcall(L, nargs, nresults, 0) == LUA_OK) return true;
  message = value_text(L, -1);
  lua_pop(L, 1);
  return false;
}

}  // namespace kataribe::detail
