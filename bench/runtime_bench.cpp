// Cost of the runtime's hot paths against a host of C++ no-ops, set against what they should beat:
// a bare C-level lua_resume/yield round trip, the verbs and stepper written in plain Lua
// (plain_verbs.lua) over the same C++ binding, and one protected call of a bound host operation.
// States run under the default limits, as a host gets them, unless a case says otherwise; a shown
// line is measured with its script's body as host code and as a loaded module's code.
// Cases run in alternating rounds; a ratio is the median of its two cases' ratios round by round.
// The run fails when a goal is missed.
//   kataribe_bench                   every case, the figures and the goals
//   kataribe_bench CASE ITERATIONS   only CASE, a fixed number of times (for callgrind)
//   kataribe_bench --check           every case briefly (a thousand calls, a load a few times),
//                                    under a small instruction budget for each call: fails if a
//                                    case cannot run

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include "kataribe/runtime.h"
#include "kataribe_internal.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int rounds = 9;
constexpr double round_seconds = 0.1;
// Modules of the finished catalogue that load: 119 stage scripts and seven prologue pages (the
// placeholder does not). Figures over fewer are projected to it.
constexpr int catalogue_modules = 126;

// The instruction budget of a call into the shown-line fixtures' states: the default, which a host
// gets; --check lowers it far below what its run of a case spends in all, so that a case whose
// calls do not each start a budget of their own runs out of it.
std::uint64_t line_budget = kataribe::script_limits{}.instructions;
constexpr std::uint64_t check_budget = 5'000;
constexpr long check_iterations = 1'000;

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

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How a shown-line fixture is set up: the verbs (dialog_core's or plain_verbs.lua), where the
// script's body runs (as host code run by exec, or as a loaded module's code, in the module's
// environment), and the state's limits (the defaults, which a host gets, or none).
struct line_setup {
  bool plain = false;
  bool module = false;
  bool limits = true;
};

const fs::path bench_scripts = fs::path(KATARIBE_BENCH_DIR) / "scripts";

// A state bound to the no-op host with the entry `endless` (scripts/ja/endless.lua) defined.
struct endless_lines {
  noop_host host;
  kataribe::script_state scripts{bench_scripts};
  explicit endless_lines(line_setup setup) {
    scripts.set_limits(setup.limits ? kataribe::script_limits{.instructions = line_budget}
                                    : kataribe::script_limits{.instructions = 0, .memory = 0});
    scripts.bind(host, host);
    if (setup.plain) {
      scripts.exec(read_file(fs::path(KATARIBE_BENCH_DIR) / "plain_verbs.lua"), "=plain_verbs");
    } else {
      scripts.exec("require \"dialog_core\"");
    }
    if (setup.module) {
      scripts.load("endless");
    } else {
      scripts.exec(read_file(bench_scripts / "ja" / "endless.lua"), "=endless");
    }
  }
  // Pushes `chunk`'s one result into the registry and returns its reference.
  int keep(const std::string& chunk) {
    scripts.exec("kept = " + chunk);
    lua_State* L = kataribe::detail::lua(scripts);
    lua_getglobal(L, "kept");
    return luaL_ref(L, LUA_REGISTRYINDEX);
  }
  // Calls the kept function `ref` as a host calls into the state: a call with a budget of its own.
  bool call_kept(int ref) { return kataribe::detail::call_kept(scripts, ref); }
  // Fails the run when a stepper call answered false: `endless` never ends, so its script failed.
  void went_on(bool more) const {
    if (!more) throw std::runtime_error("endless stopped: " + scripts.failure().value_or("ended"));
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs a case n times.
using batch = std::function<void(long)>;

// One measured case. Each round runs it on a fixture made afresh by `make`: a new Lua state has
// its own string hash seed, and so its own cost of every table lookup.
struct bench_case {
  std::string name;
  std::function<batch()> make;
  long iterations = 0;  // per round, chosen so that a round takes about round_seconds
  long check_iterations = ::check_iterations;  // under --check
  std::vector<double> ns;                      // per iteration, one a round
};

double seconds(const batch& run, long n) {
  auto start = clock_type::now();
  run(n);
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void calibrate(bench_case& c) {
  batch run = c.make();
  long n = 1;
  double s = 0;
  while ((s = seconds(run, n)) < round_seconds / 10) n *= 10;
  c.iterations = std::max(1L, static_cast<long>(static_cast<double>(n) * round_seconds / s));
}

void measure_round(bench_case& c) {
  batch run = c.make();
  c.ns.push_back(seconds(run, c.iterations) * 1e9 / static_cast<double>(c.iterations));
}

// The cases.
struct cases {
  std::vector<bench_case> all;

  // Adds a case whose rounds each run `step(fixture)` on a fixture that `make` builds.
  // `check_runs` is how many times --check runs it.
  template <class Make, class Step>
  void add(std::string name, Make make, Step step, long check_runs = check_iterations) {
    auto batched = [make, step]() -> batch {
      auto fixture = make();
      return [fixture, step](long n) mutable {
        for (long i = 0; i < n; ++i) step(*fixture);
      };
    };
    all.push_back({std::move(name), batched, 0, check_runs, {}});
  }
  const bench_case* find(std::string_view name) const {
    auto it =
        std::find_if(all.begin(), all.end(), [&](const bench_case& c) { return c.name == name; });
    return it == all.end() ? nullptr : &*it;
  }
  double median(std::string_view name) const { return ::median(find(name)->ns); }
  // The median of a's time over b's in each round: cases measured side by side.
  double ratio(std::string_view a, std::string_view b) const {
    std::vector<double> ratios;
    for (size_t r = 0; r < rounds; ++r) ratios.push_back(find(a)->ns[r] / find(b)->ns[r]);
    return ::median(ratios);
  }
};

std::vector<std::string> catalogue_names() {
  std::vector<std::string> names;
  for (const auto& file : fs::directory_iterator(fs::path(KATARIBE_SCRIPTS_DIR) / "ja")) {
    if (file.path().extension() != ".lua") continue;
    kataribe::script_state probe(KATARIBE_SCRIPTS_DIR);
    try {
      probe.load(file.path().stem().string());
      names.push_back(file.path().stem().string());
    } catch (const kataribe::error&) {
      // the placeholder module, which does not load
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t collected_memory(kataribe::script_state& scripts) {
  lua_gc(kataribe::detail::lua(scripts), LUA_GCCOLLECT);
  return scripts.memory();
}

// A coroutine that yields at once for ever, in a Lua state of its own.
struct bare_coroutine {
  lua_State* L = luaL_newstate();
  lua_State* co = nullptr;
  bare_coroutine() {
    luaL_openlibs(L);
    luaL_dostring(L, "return coroutine.create(function() while true do coroutine.yield() end end)");
    co = lua_tothread(L, -1);
  }
  ~bare_coroutine() { lua_close(L); }
  bare_coroutine(const bare_coroutine&) = delete;
  bare_coroutine& operator=(const bare_coroutine&) = delete;
};

// `endless` entered through dialog_core, with the stepper it gave.
struct stepping {
  endless_lines lines;
  kataribe::stepper step;
  explicit stepping(line_setup setup = {}) : lines(setup), step(lines.scripts.call("endless")) {}
};

// `endless` entered under the plain Lua verbs, with the stepper it gave kept in the registry.
struct plain_stepping {
  endless_lines lines;
  int step;
  explicit plain_stepping(line_setup setup) : lines(setup), step(lines.keep("endless()")) {}
};

void build(cases& all, const std::vector<std::string>& modules) {
  all.add(
      "bare_round_trip", [] { return std::make_shared<bare_coroutine>(); },
      [](bare_coroutine& b) {
        int nres = 0;
        lua_resume(b.co, b.L, 0, &nres);
        lua_pop(b.co, nres);
      });

  // The shown line as a host gets it, with the default limits; as a loaded module's code, which
  // reads the verbs through the module's environment; and with no limits, uncounted.
  auto core_step = [](stepping& s) { s.lines.went_on(s.step()); };
  all.add(
      "shown_line", [] { return std::make_shared<stepping>(); }, core_step);
  all.add(
      "shown_line_module", [] { return std::make_shared<stepping>(line_setup{.module = true}); },
      core_step);
  all.add(
      "shown_line_no_limits",
      [] { return std::make_shared<stepping>(line_setup{.limits = false}); }, core_step);

  auto plain_step = [](plain_stepping& p) { p.lines.went_on(p.lines.call_kept(p.step)); };
  all.add(
      "shown_line_plain_lua",
      [] { return std::make_shared<plain_stepping>(line_setup{.plain = true}); }, plain_step);
  all.add(
      "shown_line_plain_module",
      [] { return std::make_shared<plain_stepping>(line_setup{.plain = true, .module = true}); },
      plain_step);

  auto held = [] {
    auto s = std::make_shared<stepping>();
    s->lines.host.hold = true;
    return s;
  };
  all.add("stepper_suspended", held, core_step);
  // A C++ host calling `scene.suspended` through Lua, both names looked up, in protected mode.
  all.add("protected_host_call", held, [](stepping& s) {
    lua_State* L = kataribe::detail::lua(s.lines.scripts);
    lua_getglobal(L, "scene");
    lua_getfield(L, -1, "suspended");
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) throw std::runtime_error(lua_tostring(L, -1));
    benchmark::DoNotOptimize(lua_toboolean(L, -1));
    lua_pop(L, 2);
  });

  all.add(
      "load_stage_module",
      [] { return std::make_shared<kataribe::script_state>(KATARIBE_SCRIPTS_DIR); },
      [](kataribe::script_state& stage) { benchmark::DoNotOptimize(stage.load("01101c")); }, 10);

  all.add(
      "load_every_module",
      [&modules] { return std::make_shared<std::vector<std::string>>(modules); },
      [](const std::vector<std::string>& names) {
        kataribe::script_state scripts(KATARIBE_SCRIPTS_DIR);
        for (const std::string& name : names) scripts.load(name);
      },
      2);
}

// Lua memory of a state with every module loaded and each module's functions kept alive, and of
// one with only dialog_core.
std::pair<std::size_t, std::size_t> catalogue_memory(const std::vector<std::string>& modules) {
  kataribe::script_state empty(KATARIBE_SCRIPTS_DIR);
  empty.exec("require \"dialog_core\"");
  kataribe::script_state scripts(KATARIBE_SCRIPTS_DIR);
  scripts.exec("kept = {}");
  for (const std::string& name : modules) {
    std::string keep = "local k = {}; kept[#kept + 1] = k;";
    for (const std::string& entry : scripts.load(name).entries)
      keep += " k." + entry + " = " + entry;
    scripts.exec(keep);
  }
  return {collected_memory(empty), collected_memory(scripts)};
}

struct goal {
  const char* what;
  double value;
  double limit;
  const char* unit;
};

int report(const cases& all, const std::vector<std::string>& modules) {
  std::printf("medians of %d alternating rounds\n", rounds);
  for (const bench_case& c : all.all) {
    double ns = median(c.ns);
    if (ns >= 1e7) {
      std::printf("  %-24s %10.2f ms\n", c.name.c_str(), ns / 1e6);
    } else if (ns >= 1e4) {
      std::printf("  %-24s %10.1f us\n", c.name.c_str(), ns / 1e3);
    } else {
      std::printf("  %-24s %10.1f ns\n", c.name.c_str(), ns);
    }
  }
  auto [base, full] = catalogue_memory(modules);
  double scale = static_cast<double>(catalogue_modules) / static_cast<double>(modules.size());
  double load_ms = all.median("load_every_module") / 1e6;
  double projected_bytes = static_cast<double>(base) + static_cast<double>(full - base) * scale;
  std::printf("  %zu modules: %.2f ms, %.0f KiB of Lua memory with their functions alive",
              modules.size(), load_ms, static_cast<double>(full) / 1024);
  if (static_cast<int>(modules.size()) != catalogue_modules) {
    std::printf("; at %d modules: %.2f ms, %.0f KiB", catalogue_modules, load_ms * scale,
                projected_bytes / 1024);
  }
  std::printf("\n");

  // What the module's environment and the instruction budget cost, beside the goals.
  std::printf("ratios without a goal\n");
  const std::pair<const char*, double> figures[] = {
      {"module's shown line / bare round trip", all.ratio("shown_line_module", "bare_round_trip")},
      {"module's shown line / plain Lua verbs",
       all.ratio("shown_line_module", "shown_line_plain_module")},
      {"module's shown line / shown line", all.ratio("shown_line_module", "shown_line")},
      {"shown line, no limits / bare round trip",
       all.ratio("shown_line_no_limits", "bare_round_trip")},
      {"shown line / shown line, no limits", all.ratio("shown_line", "shown_line_no_limits")},
  };
  for (const auto& [what, value] : figures) std::printf("  %-42s %7.2f x\n", what, value);

  const goal goals[] = {
      {"shown line / bare round trip", all.ratio("shown_line", "bare_round_trip"), 4.5, "x"},
      {"shown line / plain Lua verbs", all.ratio("shown_line", "shown_line_plain_lua"), 0.75, "x"},
      {"suspended stepper / protected host call",
       all.ratio("stepper_suspended", "protected_host_call"), 0.7, "x"},
      {"every module loaded, whole catalogue", load_ms * scale, 20, "ms"},
      {"Lua memory, whole catalogue", projected_bytes / (1024 * 1024), 3, "MiB"},
  };
  int missed = 0;
  std::printf("goals\n");
  for (const goal& g : goals) {
    bool met = g.value <= g.limit;
    missed += met ? 0 : 1;
    std::printf("  %-42s %7.2f %-3s (at most %.2f) %s\n", g.what, g.value, g.unit, g.limit,
                met ? "met" : "MISSED");
  }
  return missed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> modules = catalogue_names();
    cases all;
    build(all, modules);
    if (argc == 3) {
      const bench_case* c = all.find(argv[1]);
      if (c == nullptr) throw std::runtime_error(std::string("no case ") + argv[1]);
      c->make()(std::atol(argv[2]));
      return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--check") {
      line_budget = check_budget;
      for (const bench_case& c : all.all) {
        c.make()(c.check_iterations);
        std::printf("  %-24s ran %ld times\n", c.name.c_str(), c.check_iterations);
      }
      catalogue_memory(modules);
      return 0;
    }
    if (argc != 1) {
      std::fprintf(stderr, "usage: kataribe_bench [CASE ITERATIONS | --check]\n");
      return 2;
    }
    for (bench_case& c : all.all) calibrate(c);
    for (int r = 0; r < rounds; ++r) {
      for (bench_case& c : all.all) measure_round(c);
    }
    return report(all, modules);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kataribe_bench: %s\n", e.what());
    return 1;
  }
}
