// The opening pages played against a recording host: voice clips right before their narration
// lines, skipping, the player-name marks, page 7's flash, and the placeholder beside them.

#include <algorithm>

#include <gtest/gtest.h>

#include "kataribe/runtime.h"
#include "recording_host.h"

namespace kataribe::testing {
namespace {

using strings = std::vector<std::string>;
const std::string mark = "○○○○○○○○";

// A state on the scripts directory, bound to one recording_host that serves as both presenter and
// stage controller. `skipping` is set before `start` is called, since the entry call already asks
// for it.
struct page {
  script_state state{KATARIBE_SCRIPTS_DIR};
  recording_host host;

  explicit page(const std::string& module, bool skipping = false) {
    host.skipping = skipping;
    state.bind(host, host);
    state.load(module);
  }
  // Plays `start` to its end as a player who advances at once.
  strings play() {
    // The call runs to the first pause. The step that reaches the end still returns true, so the
    // loop makes one more, which only logs "suspended"; the limit of 200 stops a script that never
    // ends.
    stepper step = state.call("start");
    for (int i = 0; i < 200; ++i) {
      // suspend() set this to true; left so, step() would only poll and the page would not
      // advance.
      host.is_suspended = false;
      if (!step()) break;
    }
    return host.take();
  }
};

// The messages shown, in order.
strings messages(const strings& log) {
  strings out;
  for (const std::string& call : log) {
    if (call.rfind("set_content ", 0) != 0) continue;
    // The message lies between the third bar and the last: "set_content A|c|0|hi|4" gives from =
    // 18 and a length of 20 - 18 = 2, so "hi". A bar inside the message is kept.
    size_t from = call.find('|', call.find('|', call.find('|') + 1) + 1) + 1;
    out.push_back(call.substr(from, call.rfind('|') - from));
  }
  return out;
}

TEST(opening, every_narration_line_follows_its_own_voice_clip) {
  const std::pair<const char*, strings> pages[] = {
      {"prologue_1", {"001", "002"}},
      {"prologue_2", {"003", "004"}},
      {"prologue_3", {"005", "006a", "007", "008"}},
      {"prologue_4", {"009"}},
  };
  for (const auto& [module, clips] : pages) {
    SCOPED_TRACE(module);
    strings log = page(module).play();
    strings voiced;  // each clip, then the line shown after it
    for (const std::string& call : log) {
      if (call.rfind("play_voice ", 0) == 0 || call.rfind("set_content ", 0) == 0)
        voiced.push_back(call);
    }
    // Ends the test on a wrong count, since the loop below indexes up to 2 * clips.size() - 1.
    ASSERT_EQ(voiced.size(), 2 * clips.size());
    for (size_t i = 0; i < clips.size(); ++i) {
      EXPECT_EQ(voiced[2 * i], "play_voice 11020 vo_pro_11020_" + clips[i]);
      const std::string& line = voiced[2 * i + 1];  // no name, no card, Left, no face
      EXPECT_TRUE(line.rfind("set_content ||0|", 0) == 0 && line.back() == '|') << line;
    }
    EXPECT_EQ(log.front(), "create 2");
    EXPECT_EQ(std::find(log.begin(), log.end(), "start") + 1, log.end() - 1);  // then one last poll
  }
}

TEST(opening, skipped_narration_pages_run_whole_inside_the_entry_call) {
  for (const char* module : {"prologue_1", "prologue_2", "prologue_3", "prologue_4"}) {
    SCOPED_TRACE(module);
    page p(module, true);
    p.state.call("start");
    strings log = p.host.take();
    EXPECT_EQ(log.front(), "create 2");
    EXPECT_EQ(log[log.size() - 2], "destroy");
    EXPECT_EQ(log.back(), "start");
    // The three other calls are create, destroy and start, so no clip and no line reached the
    // presenter.
    EXPECT_EQ(std::count(log.begin(), log.end(), "is_skipping") + 3, static_cast<long>(log.size()));
  }
}

TEST(opening, the_player_name_mark_reaches_the_presenter_unchanged) {
  const std::pair<const char*, std::vector<size_t>> pages[] = {
      {"prologue_6", {1, 4, 10, 14, 18, 25}},
      {"prologue_7", {3, 15, 17}},
  };
  for (const auto& [module, lines] : pages) {
    SCOPED_TRACE(module);
    strings shown = messages(page(module).play());
    std::vector<size_t> marked;
    for (size_t i = 0; i < shown.size(); ++i) {
      // The expected line numbers count from 1, hence i + 1.
      if (shown[i].find(mark) != std::string::npos) marked.push_back(i + 1);
    }
    EXPECT_EQ(marked, lines);
  }
  strings page6 = messages(page("prologue_6").play());
  EXPECT_EQ(page6[3].substr(page6[3].find('\n') + 1), mark);
}

TEST(opening, page_7_flash_after_line_21_waits_only_when_the_presenter_asks) {
  for (bool wait : {true, false}) {
    SCOPED_TRACE(wait);
    page p("prologue_7");
    p.host.effects_wait = wait;
    strings log = p.play();
    auto flash = std::find(log.begin(), log.end(), "flash");
    ASSERT_NE(flash, log.end());
    EXPECT_EQ(std::count_if(log.begin(), flash,
                            [](const std::string& c) { return c.rfind("set_content", 0) == 0; }),
              21);
    // Without a wait the script runs on in the same step, so the next call is the following verb
    // asking whether to skip.
    EXPECT_EQ(*(flash + 1), wait ? "suspend" : "is_skipping");
  }
}

TEST(opening, the_placeholder_defines_nothing_and_leaves_earlier_entries) {
  page p("prologue_1");
  try {
    p.state.load("00000l");
    FAIL() << "the placeholder loaded";
  } catch (const error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot load module '00000l'"), std::string::npos);
  }
  // `prologue_1` was loaded first, so its `start` must survive the failed load and still play clip
  // 001.
  strings log = p.play();
  EXPECT_NE(std::find(log.begin(), log.end(), "play_voice 11020 vo_pro_11020_001"), log.end());
}

}  // namespace
}  // namespace kataribe::testing
