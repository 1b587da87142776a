// A recording host written in Lua, installed as `dialog` and `scene`: every host call is logged as
// one text ("set_content 名前 hero11070 0 text 4"), and its answers are fields of the global `host`
// that a test sets with Lua expressions (so that it can answer 0, "" or the number 1).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "kataribe/runtime.h"
#include "kataribe_internal.h"

namespace kataribe::testing {

inline constexpr std::string_view lua_host_source = R"lua(
require "dialog_core"
Left, Right = 0, 1
calls = {}
host = { skipping = false, suspended = false, selected = "1", wait = false }
local function rec(op, ...)
  local parts = { op }
  for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  calls[#calls + 1] = table.concat(parts, " ")
end
local function answer(op, value)
  return function(...) rec(op, ...); local v = host[value]; if type(v) == "function" then return v() end; return v end
end
dialog = {
  create = function(...) rec("create", ...) end,
  destroy = function(...) rec("destroy", ...) end,
  set_content = function(...) rec("set_content", ...) end,
  set_question = function(...) rec("set_question", ...) end,
  play_voice = function(...) rec("play_voice", ...) end,
  flash = answer("flash", "wait"),
  redflash = answer("redflash", "wait"),
  shake = answer("shake", "wait"),
  blackout = answer("blackout", "wait"),
  off = answer("off", "wait"),
  is_skipping = answer("is_skipping", "skipping"),
  get_selected_id = answer("get_selected_id", "selected"),
}
scene = {
  suspend = function(...) rec("suspend", ...) end,
  suspended = answer("suspended", "suspended"),
}
for _, op in ipairs({ "start_battle", "resume", "judge", "after_judge", "start" }) do
  scene[op] = function(...) rec(op, ...); local hook = host[op]; if hook then hook() end end
end
)lua";

class lua_host {
 public:
  explicit lua_host(std::filesystem::path root = KATARIBE_FIXTURES_DIR) : state(std::move(root)) {
    state.exec(lua_host_source);
  }

  // Runs Lua in the state: `run("host.skipping = true")`.
  void run(std::string_view code) { state.exec(code, "=test"); }

  // The calls recorded since the last take.
  std::vector<std::string> take() {
    lua_State* L = detail::lua(state);
    std::vector<std::string> out;
    lua_getglobal(L, "calls");
    for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TSTRING; ++i) {
      out.emplace_back(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 2);
    run("calls = {}");
    return out;
  }

  script_state state;
};

}  // namespace kataribe::testing
