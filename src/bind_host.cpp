// `dialog` and `scene` as tables of C closures over a C++ presenter and stage controller.
//
// Each closure checks its arguments first (raising Lua errors while no C++ object lives), then runs
// the C++ method under `guarded`.

#include "lua_boundary.h"
#include "state_impl.h"

#include <climits>

namespace kataribe::detail {
namespace {

host_binding& host(lua_State* L) {
  return *static_cast<host_binding*>(lua_touserdata(L, lua_upvalueindex(1)));
}

std::string_view text(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) luaL_typeerror(L, index, "string");
  size_t size = 0;
  const char* data = lua_tolstring(L, index, &size);
  return {data, size};
}

int integer(lua_State* L, int index) {
  if (!lua_isinteger(L, index)) luaL_typeerror(L, index, "integer");
  lua_Integer value = lua_tointeger(L, index);
  if (value < INT_MIN || value > INT_MAX) luaL_argerror(L, index, "integer out of range");
  return static_cast<int>(value);
}

line_content line(lua_State* L) {
  return {text(L, 1), text(L, 2), static_cast<side>(integer(L, 3)), text(L, 4), text(L, 5)};
}

// Runs a method of the bound host with `L` as the calling thread.
template <class Method>
int run(lua_State* L, Method&& method) {
  host_binding& h = host(L);
  return guarded(L, [&] {
    active_scope scope(*h.state, L);
    return method(h);
  });
}

template <class Method>
int answer(lua_State* L, Method&& method) {
  bool result = false;
  int n = run(L, [&](host_binding& h) { result = method(h); return 0; });
  lua_pushboolean(L, result);
  return n + 1;
}

int l_create(lua_State* L) {
  auto mode = static_cast<display_mode>(integer(L, 1));
  return run(L, [&](host_binding& h) { h.presenter->create(mode); return 0; });
}

int l_destroy(lua_State* L) {
  return run(L, [](host_binding& h) { h.presenter->destroy(); return 0; });
}

int l_set_content(lua_State* L) {
  line_content content = line(L);
  return run(L, [&](host_binding& h) { h.presenter->set_content(content); return 0; });
}

int l_set_question(lua_State* L) {
  line_content content = line(L);
  choice first{text(L, 6), text(L, 7)};
  choice second{text(L, 8), text(L, 9)};
  return run(L, [&](host_binding& h) {
    h.presenter->set_question(content, first, second);
    return 0;
  });
}

int l_play_voice(lua_State* L) {
  std::string_view card = text(L, 1), clip = text(L, 2);
  return run(L, [&](host_binding& h) { h.presenter->play_voice(card, clip); return 0; });
}

int l_flash(lua_State* L) { return answer(L, [](host_binding& h) { return h.presenter->flash(); }); }
int l_redflash(lua_State* L) {
  return answer(L, [](host_binding& h) { return h.presenter->redflash(); });
}
int l_shake(lua_State* L) { return answer(L, [](host_binding& h) { return h.presenter->shake(); }); }
int l_blackout(lua_State* L) {
  int mode = integer(L, 1);
  return answer(L, [&](host_binding& h) { return h.presenter->blackout(mode); });
}
int l_off(lua_State* L) {
  auto position = static_cast<side>(integer(L, 1));
  return answer(L, [&](host_binding& h) { return h.presenter->off(position); });
}
int l_is_skipping(lua_State* L) {
  return answer(L, [](host_binding& h) { return h.presenter->is_skipping(); });
}

int l_get_selected_id(lua_State* L) {
  return run(L, [&](host_binding& h) {
    std::optional<std::string> id = h.presenter->get_selected_id();
    if (!id) return 0;
    return push_text(L, *id) == LUA_OK ? 1 : -1;
  });
}

int l_suspend(lua_State* L) {
  return run(L, [](host_binding& h) { h.controller->suspend(); return 0; });
}
int l_suspended(lua_State* L) {
  return answer(L, [](host_binding& h) { return h.controller->suspended(); });
}

template <void (stage_controller::*Continuation)()>
int l_continue(lua_State* L) {
  return run(L, [](host_binding& h) { (h.controller->*Continuation)(); return 0; });
}

const luaL_Reg dialog_ops[] = {
    {"create", l_create},         {"destroy", l_destroy},
    {"set_content", l_set_content}, {"set_question", l_set_question},
    {"play_voice", l_play_voice}, {"flash", l_flash},
    {"redflash", l_redflash},     {"shake", l_shake},
    {"blackout", l_blackout},     {"off", l_off},
    {"is_skipping", l_is_skipping}, {"get_selected_id", l_get_selected_id},
    {nullptr, nullptr},
};

const luaL_Reg scene_ops[] = {
    {"suspend", l_suspend},
    {"suspended", l_suspended},
    {"start_battle", l_continue<&stage_controller::start_battle>},
    {"resume", l_continue<&stage_controller::resume>},
    {"judge", l_continue<&stage_controller::judge>},
    {"after_judge", l_continue<&stage_controller::after_judge>},
    {"start", l_continue<&stage_controller::start>},
    {nullptr, nullptr},
};

void install(lua_State* L, const char* name, const luaL_Reg* ops) {
  lua_newtable(L);
  lua_pushvalue(L, 1);  // the binding, shared by every closure
  luaL_setfuncs(L, ops, 1);
  lua_setglobal(L, name);
}

}  // namespace

int open_host(lua_State* L) {
  install(L, "dialog", dialog_ops);
  install(L, "scene", scene_ops);
  return 0;
}

}  // namespace kataribe::detail
