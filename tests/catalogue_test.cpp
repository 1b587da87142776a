// The catalogue: every entry of every scene script, played against a recording host, has the
// continuation, the blocks (mode and lines) and the effects of its row in tests/catalogue/*.tsv.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "kataribe/runtime.h"
#include "recording_host.h"

namespace kataribe::testing {
namespace {

namespace fs = std::filesystem;

// Compares what scripts do with what tab-separated files expect, both as rows of this type.
// read_catalogue groups the expected rows by module, while play steps one entry to its end and
// folds the host's call log into a row. The main test compares the two lists in order, so a
// module's rows must follow the order of its info.entries. Matched modules are erased, which
// leaves the rows without a script to be reported last.
struct row {
  std::string entry, continuation, blocks, effects;
  bool operator==(const row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const row& r) {
  return out << r.entry << "\t" << r.continuation << "\t" << r.blocks << "\t" << r.effects;
}

using catalogue = std::map<std::string, std::vector<row>>;

catalogue read_catalogue() {
  catalogue rows;
  for (const auto& file : fs::directory_iterator(fs::path(KATARIBE_CATALOGUE_DIR))) {
    if (file.path().extension() != ".tsv") continue;
    std::ifstream in(file.path());
    for (std::string text; std::getline(in, text);) {
      if (text.empty() || text[0] == '#') continue;
      std::vector<std::string> cells;
      std::stringstream split(text);
      for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
      // A failed expectation does not stop the test, so the resize below keeps the indexing valid.
      // An empty last cell would not be counted by getline, which is why a row without effects
      // ends in "-".
      EXPECT_EQ(cells.size(), 5u) << file.path() << ": " << text;
      cells.resize(5);
      rows[cells[0]].push_back({cells[1], cells[2], cells[3], cells[4]});
    }
  }
  return rows;
}

const char* side(const std::string& digit) { return digit == "0" ? "Left" : "Right"; }

// Plays one entry to its end and sums it up as a catalogue row. A reply line that is not shown
// still counts: the presenter is asked for the choice and shows nothing.
row play(script_state& state, recording_host& host, const std::string& entry) {
  host.take();
  stepper step = state.call(entry);
  // Clearing the flag after each step lets the next one resume the script instead of finding the
  // scene still suspended. The bound of 1000 ends a script that never finishes.
  for (int i = 0; i < 1000 && step(); ++i) host.is_suspended = false;
  row r{entry, "", "", ""};
  std::vector<std::pair<std::string, int>> blocks;
  std::vector<std::string> effects;
  std::vector<std::string> log = host.take();
  for (size_t i = 0; i < log.size(); ++i) {
    const std::string& call = log[i];
    // "off 1" splits into "off" and "1"; a call without a space is all operation, with an empty
    // argument.
    std::string op = call.substr(0, call.find(' '));
    std::string arg = call.find(' ') == std::string::npos ? "" : call.substr(call.find(' ') + 1);
    if (op == "create") {
      blocks.emplace_back(arg, 0);
    } else if (!blocks.empty() && (op == "set_content" || op == "set_question")) {
      ++blocks.back().second;
    } else if (!blocks.empty() && op == "get_selected_id" &&
               (i + 1 == log.size() || log[i + 1].rfind("set_content", 0) != 0)) {
      // A choice followed by set_content is counted by that call alone. The log create 1,
      // get_selected_id, set_content, get_selected_id thus gives "1:2": one line shown and one
      // hidden.
      ++blocks.back().second;
    } else if (op == "flash" || op == "redflash" || op == "shake") {
      effects.push_back(op + "()");
    } else if (op == "blackout") {
      effects.push_back("blackout(" + arg + ")");
    } else if (op == "off") {
      effects.push_back(std::string("off(") + side(arg) + ")");
    } else if (op == "start_battle" || op == "resume" || op == "judge" || op == "after_judge" ||
               op == "start") {
      r.continuation += (r.continuation.empty() ? "scene." : " scene.") + op;
    }
  }
  for (const auto& [mode, lines] : blocks) {
    r.blocks += (r.blocks.empty() ? "" : " ") + mode + ":" + std::to_string(lines);
  }
  for (const std::string& e : effects) r.effects += (r.effects.empty() ? "" : " ") + e;
  if (r.effects.empty()) r.effects = "-";
  return r;
}

TEST(catalogue, every_scene_script_plays_as_its_rows_say) {
  catalogue rows = read_catalogue();
  fs::path ja = fs::path(KATARIBE_SCRIPTS_DIR) / "ja";
  // Counted so that a directory without scene scripts fails the test instead of passing with
  // nothing played.
  int modules = 0;
  for (const auto& file : fs::directory_iterator(ja)) {
    std::string module = file.path().stem().string();
    if (file.path().extension() != ".lua" || module == "00000l") continue;
    SCOPED_TRACE(module);
    ++modules;
    auto expected = rows.find(module);
    if (expected == rows.end()) {
      ADD_FAILURE() << "no catalogue rows for " << module;
      continue;
    }
    recording_host host;
    // A new state for each module keeps one script's globals from reaching the next. Declared
    // after the host, it is destroyed before it.
    script_state state(KATARIBE_SCRIPTS_DIR);
    state.bind(host, host);
    module_info info = state.load(module);
    std::vector<row> got;
    for (const std::string& entry : info.entries) got.push_back(play(state, host, entry));
    EXPECT_EQ(got, expected->second);
    rows.erase(expected);
  }
  // Rows left over name no scene script.
  for (const auto& [module, unused] : rows) {
    ADD_FAILURE() << "catalogue rows for " << module << ", which has no script";
  }
  EXPECT_GT(modules, 0);
}

TEST(catalogue, the_placeholder_does_not_load) {
  script_state state(KATARIBE_SCRIPTS_DIR);
  EXPECT_THROW(state.load("00000l"), error);
  // The failed load must also leave no such entry among the globals.
  EXPECT_FALSE(state.has_entry("start_battle"));
}

}  // namespace
}  // namespace kataribe::testing
