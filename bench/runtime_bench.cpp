// Cost of the runtime's hot paths against a host of C++ no-ops, each also given as a ratio to a bare
// Lua coroutine resume/yield round trip measured in the same run ("x_bare").

#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include "kataribe/runtime.h"
#include "kataribe_internal.h"

namespace {

using clock_type = std::chrono::steady_clock;

class noop_host : public kataribe::dialog_presenter, public kataribe::stage_controller {
 public:
  bool hold = false;  // what suspended() answers
  void create(kataribe::display_mode) override {}
  void destroy() override {}
  void set_content(const kataribe::line_content&) override {}
  void set_question(const kataribe::line_content&, const kataribe::choice&,
                    const kataribe::choice&) override {}
  void play_voice(std::string_view, std::string_view) override {}
  bool flash() override { return false; }
  bool redflash() override { return false; }
  bool shake() override { return false; }
  bool blackout(int) override { return false; }
  bool off(kataribe::side) override { return false; }
  bool is_skipping() override { return false; }
  std::optional<std::string> get_selected_id() override { return "1"; }
  void suspend() override {}
  bool suspended() override { return hold; }
  void start_battle() override {}
  void resume() override {}
  void judge() override {}
  void after_judge() override {}
  void start() override {}
};

// Nanoseconds of one bare round trip, as the bare benchmark measured it in this run.
double measured_bare_ns = 0;

// Nanoseconds of one bare round trip: lua_resume into a Lua loop that yields at once. Measured here
// only when the bare benchmark has not run (filtered out).
double bare_round_trip_ns() {
  if (measured_bare_ns > 0) return measured_bare_ns;
  static const double ns = [] {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, "return coroutine.create(function() while true do coroutine.yield() end end)");
    lua_State* co = lua_tothread(L, -1);
    constexpr int rounds = 2'000'000;
    int nres = 0;
    auto start = clock_type::now();
    for (int i = 0; i < rounds; ++i) {
      lua_resume(co, L, 0, &nres);
      lua_pop(co, nres);
    }
    double total = std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
    lua_close(L);
    return total / rounds;
  }();
  return ns;
}

// Times the loop itself so that the ratio compares like with like.
template <class Step>
double timed(benchmark::State& state, Step&& step) {
  auto start = clock_type::now();
  for (auto _ : state) step();
  double ns = std::chrono::duration<double, std::nano>(clock_type::now() - start).count() /
              static_cast<double>(state.iterations());
  state.counters["x_bare"] = ns / bare_round_trip_ns();
  return ns;
}

void bare_coroutine_round_trip(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_dostring(L, "return coroutine.create(function() while true do coroutine.yield() end end)");
  lua_State* co = lua_tothread(L, -1);
  int nres = 0;
  double ns = timed(state, [&] {
    lua_resume(co, L, 0, &nres);
    lua_pop(co, nres);
  });
  lua_close(L);
  measured_bare_ns = ns;
}

struct endless_lines {
  noop_host host;
  kataribe::script_state scripts{KATARIBE_SCRIPTS_DIR};
  endless_lines() {
    scripts.bind(host, host);
    scripts.exec(R"(require "dialog_core"
      function endless() return docoroutine(function()
        dialog.create(1)
        while true do say("名前", "hero11070", 0, "", "一行目\n二行目", "4") end
      end) end)");
  }
};

// One stepper call that resumes the script and shows the next line.
void shown_line(benchmark::State& state) {
  endless_lines fixture;
  kataribe::stepper step = fixture.scripts.call("endless");
  timed(state, [&] { benchmark::DoNotOptimize(step()); });
}

void stepper_while_suspended(benchmark::State& state) {
  endless_lines fixture;
  kataribe::stepper step = fixture.scripts.call("endless");
  fixture.host.hold = true;
  timed(state, [&] { benchmark::DoNotOptimize(step()); });
}

void load_stage_module(benchmark::State& state) {
  kataribe::script_state scripts(KATARIBE_SCRIPTS_DIR);
  timed(state, [&] { benchmark::DoNotOptimize(scripts.load("01101c")); });
}

// Every scene script into one state: time per whole pass, and the Lua memory it leaves in use.
void load_every_module(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(std::filesystem::path(KATARIBE_SCRIPTS_DIR) / "ja")) {
    if (file.path().extension() == ".lua" && file.path().stem() != "00000l") names.push_back(file.path().stem());
  }
  std::size_t bytes = 0;
  timed(state, [&] {
    kataribe::script_state scripts(KATARIBE_SCRIPTS_DIR);
    for (const std::string& name : names) scripts.load(name);
    lua_gc(kataribe::detail::lua(scripts), LUA_GCCOLLECT);
    bytes = scripts.memory();
  });
  state.counters["modules"] = static_cast<double>(names.size());
  state.counters["lua_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(bare_coroutine_round_trip);
BENCHMARK(shown_line);
BENCHMARK(stepper_while_suspended);
BENCHMARK(load_stage_module);
BENCHMARK(load_every_module)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
