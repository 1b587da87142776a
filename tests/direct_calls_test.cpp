// The verbs' and the stepper's direct calls of a bound C++ host against the plain lua_call path:
// random scenes, played by hosts that throw, call back into the state and swap, wrap, proxy or
// break operations mid-scene and between stepper calls, give the same transcript either way.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "kataribe/runtime.h"
#include "kataribe_internal.h"
#include "recording_host.h"
#include "scratch_root.h"
#include "state_impl.h"

namespace kataribe::testing {
namespace {

namespace fs = std::filesystem;
using transcript = std::vector<std::string>;

const char* const dialog_ops[] = {"create",     "destroy", "set_content", "set_question",
                                  "play_voice", "flash",   "redflash",    "shake",
                                  "blackout",   "off",     "is_skipping", "get_selected_id"};
const char* const scene_ops[] = {"suspend", "suspended",   "start_battle", "resume",
                                 "judge",   "after_judge", "start"};

// Lua that every state runs first: `note` for what Lua-side host code does, `restore` for the host
// tables as bound.
constexpr std::string_view setup = R"(
notes = {}
function note(text) notes[#notes + 1] = text end
local bound_dialog, bound_scene = {}, {}
for k, v in pairs(dialog) do bound_dialog[k] = v end
for k, v in pairs(scene) do bound_scene[k] = v end
function restore()
  setmetatable(_G, nil)
  dialog, scene = {}, {}
  for k, v in pairs(bound_dialog) do dialog[k] = v end
  for k, v in pairs(bound_scene) do scene[k] = v end
end)";

template <class T, size_t N>
const T& pick(std::mt19937& rng, const T (&items)[N]) {
  return items[rng() % N];
}

// Lua that a host runs from inside one of its methods.
std::string mischief(std::mt19937& rng) {
  std::string a = pick(rng, dialog_ops), b = pick(rng, dialog_ops);
  std::string s = pick(rng, scene_ops), t = pick(rng, scene_ops);
  switch (rng() % 13) {
    case 0: return "dialog." + a + ", dialog." + b + " = dialog." + b + ", dialog." + a;
    case 1: return "scene." + s + ", scene." + t + " = scene." + t + ", scene." + s;
    case 2: return "dialog." + a + " = scene." + s;
    case 3:
      return "do local f = dialog." + a + "; dialog." + a + " = function(...) note('lua " + a +
             "'); return f(...) end end";
    case 4: return "scene.suspended = function() note('lua suspended'); return false end";
    case 5: return "dialog = setmetatable({}, {__index = dialog})";
    case 6: return "scene = setmetatable({}, {__index = scene})";
    case 7: return "dialog." + a + " = 5";
    case 8: return "dialog." + a + " = function() error('lua threw') end";
    case 9: return "scene = nil";
    case 10:
      return "setmetatable(_G, {__index = function(_, k) note('global ' .. tostring(k)) end})";
    default: return "restore()";
  }
}

// A scene module of two entries: random blocks of random verbs, with a few arguments of the wrong
// type, ending in a continuation.
std::string scene_module(std::mt19937& rng) {
  const char* const filters[] = {"\"\"", "\"\"", "\"\"", "\"\"", "\"1\"", "\"2\"", "1", "nil"};
  const char* const continuations[] = {"start_battle", "resume", "judge", "after_judge", "start"};
  std::string text = "require \"dialog_core\"\nlocal Left, Right = 0, 1\n";
  int line = 0;
  for (const char* entry : {"e1", "e2"}) {
    text += std::string("function ") + entry + "() return docoroutine(function()\n";
    for (int block = 0, blocks = 1 + rng() % 3; block < blocks; ++block) {
      text += "dialog.create(" + std::to_string(1 + rng() % 2) + ")\n";
      for (int i = 0, n = 2 + rng() % 7; i < n; ++i) {
        std::string l = std::to_string(++line);
        switch (rng() % 12) {
          case 0:
            text += "question(\"Q\", \"hero1\", Right, \"q" + l +
                    "\", \"0\", \"1\", \"a\", \"2\", \"b\")\n";
            break;
          case 1: text += "play_voice(\"11020\", \"vo_" + l + "\")\n"; break;
          case 2: text += "flash() redflash() shake()\n"; break;
          case 3: text += "blackout(" + std::to_string(rng() % 2) + ")\n"; break;
          case 4: text += rng() % 4 ? "off(Left)\n" : "off(\"x\")\n"; break;
          case 5: text += "say(\"N\", 7040, Left, \"\", \"typed " + l + "\", \"0\")\n"; break;
          default:
            text += std::string("say(\"N\", \"hero2\", Right, ") + pick(rng, filters) +
                    ", \"line " + l + "\", \"4\")\n";
        }
      }
      text += "dialog.destroy()\n";
    }
    text += std::string("scene.") + pick(rng, continuations) + "()\nend) end\n";
  }
  return text;
}

// What makes a recording host a fuzzer: after each call it logs, it sets the answers at random and,
// now and then, throws or calls back into the state: Lua mischief, a nested stepper call, or a new
// entry.
class mischief_maker {
 public:
  mischief_maker(unsigned seed, script_state& state, recording_host& host)
      : rng_(seed), state_(state), host_(host) {}

  std::optional<stepper> step;

  void operator()(const std::string&) {
    script_position at = state_.position().value_or(script_position{});
    std::string& call = host_.log.back();
    call = std::string(depth_, '>') + call + " @" + at.module + ":" + std::to_string(at.line);
    const std::optional<std::string> ids[] = {"1", "2", std::nullopt, "x"};
    host_.skipping = rng_() % 6 == 0;
    host_.effects_wait = rng_() % 3 == 0;
    host_.is_suspended = rng_() % 5 == 0;
    host_.selected = pick(rng_, ids);
    unsigned roll = rng_() % 100;
    if (roll < 5) throw std::runtime_error("host threw at " + std::to_string(host_.log.size()));
    if (roll < 7) throw 7;
    if (depth_ >= 2) return;
    ++depth_;
    try {
      if (roll < 20) {
        state_.exec(mischief(rng_));
      } else if (roll < 25 && step) {
        host_.log.push_back((*step)() ? "nested step true" : "nested step false");
      } else if (roll < 27 && depth_ == 1) {
        step.emplace(state_.call("e2"));
        host_.log.push_back("nested entry");
      }
    } catch (const error& e) {
      host_.log.push_back(std::string("call back failed: ") + e.what());
    }
    --depth_;
  }

 private:
  std::mt19937 rng_;
  script_state& state_;
  recording_host& host_;
  int depth_ = 0;
};

// Where two transcripts part: the entries before and at the first difference; empty if none.
std::string first_difference(const transcript& direct, const transcript& plain) {
  auto [d, p] = std::mismatch(direct.begin(), direct.end(), plain.begin(), plain.end());
  if (d == direct.end() && p == plain.end()) return "";
  size_t at = d - direct.begin();
  std::string text = "transcripts part at entry " + std::to_string(at);
  for (const auto& [name, t] : {std::pair{"direct", &direct}, {"lua_call", &plain}}) {
    text += std::string("\n") + name + ":";
    for (size_t i = at < 8 ? 0 : at - 8; i < std::min(t->size(), at + 3); ++i)
      text += "\n  " + (*t)[i];
  }
  return text;
}

// Plays the scene in ja/scene.lua under `root` from its first entry, the bound operations called
// directly or through lua_call.
transcript play(const fs::path& root, unsigned seed, bool direct) {
  recording_host host;
  script_state state(root);
  mischief_maker fuzz(seed, state, host);
  host.on_call = std::ref(fuzz);
  state.bind(host, host);
  detail::state_of(detail::lua(state)).direct_calls = direct;
  state.exec(setup);
  state.load("scene");
  try {
    fuzz.step.emplace(state.call("e1"));
  } catch (const error& e) {
    host.log.push_back(std::string("entry failed: ") + e.what());
  }
  std::mt19937 between(seed ^ 0x9e3779b9u);  // host code between two stepper calls
  for (int i = 0; i < 40 && fuzz.step; ++i) {
    try {
      if (between() % 4 == 0) state.exec(mischief(between));
      host.log.push_back((*fuzz.step)() ? "step true" : "step false");
    } catch (const error& e) {
      host.log.push_back(std::string("step threw: ") + e.what());
    }
    host.log.push_back("failure: " + state.failure().value_or("none"));
  }
  lua_State* L = detail::lua(state);
  lua_getglobal(L, "notes");
  for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TSTRING; ++i) {
    host.log.push_back(std::string("note ") + lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 2);
  return host.take();
}

TEST(direct_calls, random_scenes_and_hosts_give_the_same_transcript_as_lua_call) {
  scratch_root root;
  int continued = 0, failed = 0, noted = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    root.add_text("scene", scene_module(rng));
    transcript direct = play(root.path(), seed, true);
    transcript plain = play(root.path(), seed, false);
    ASSERT_EQ(first_difference(direct, plain), "");
    for (const std::string& entry : direct) {
      for (const char* continuation : {"start_battle @", "resume @", "judge @", "start @"}) {
        continued += entry.rfind(continuation, 0) == 0;
      }
      failed += entry.rfind("failure: ", 0) == 0 && entry != "failure: none";
      noted += entry.rfind("note ", 0) == 0;
    }
  }
  // The scenes ran to their ends, failed and met Lua-side host code often enough to mean something.
  EXPECT_GT(continued, 100);
  EXPECT_GT(failed, 500);
  EXPECT_GT(noted, 100);
}

}  // namespace
}  // namespace kataribe::testing
