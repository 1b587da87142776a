// The module form: the require of dialog_core, the entries a module defines and their order, and
// the zone and judge entries the catalogue gives a stage; then every entry run once, or once per
// choice for a judge entry, and its body checked; last, what needs all the lines of a module, and
// the names that texts write in another form than all the modules checked give them.

#include "check.h"

#include <array>
#include <optional>
#include <set>

#include "bounds.h"
#include "catalogue.h"
#include "check_body.h"
#include "kataribe_internal.h"
#include "line_values.h"
#include "module_files.h"
#include "name_forms.h"
#include "recorder.h"

namespace kataribe::tools {
namespace {

using namespace std::string_literals;

// The entries in their fixed order; a page holds only `start`.
enum entry_rank : int {
  no_entry = -1,
  start_battle_rank,
  zone_rank,
  win_rank,
  judge_rank,
  start_rank
};

entry_rank rank_of(std::string_view name) {
  if (name == "start_battle") return start_battle_rank;
  if (name.size() == 7 && name.starts_with("zone_0") && name[6] >= '1' && name[6] <= '7') {
    return zone_rank;
  }
  if (name == "win") return win_rank;
  if (name == "judge") return judge_rank;
  if (name == "start") return start_rank;
  return no_entry;
}

// Whether a module of `kind` may define an entry of `rank`.
bool holds(module_kind kind, entry_rank rank) {
  switch (kind) {
    case module_kind::page: return rank == start_rank;
    case module_kind::extra_stage: return rank == start_battle_rank || rank == win_rank;
    default: return rank != start_rank;
  }
}

class module_checker {
 public:
  module_checker(std::string_view module, std::string file)
      : module_(module), file_(std::move(file)), kind_(kind_of(module)) {}

  void add(int line, std::string message) { found_.add(line, std::move(message)); }

  void check_definitions(const detail::load_report& info);
  // One run of an entry: the calls the host saw, how the run ended, and for a judge entry the
  // choice the host reported (1 or 2; 0 for the other entries).
  void check_run(std::string_view entry, int entry_line, const std::vector<host_call>& calls,
                 const entry_run& run, int choice);

  // After every entry has run: what needs all of the module's lines.
  void check_lines() { lines_.check_name_runs(found_); }
  // Speaker names that the module's texts write in another form.
  void check_name_forms(const name_forms& forms);

  const module_lines& lines() const { return lines_; }

  std::vector<violation> violations() const {
    std::vector<violation> out;
    for (const auto& [line, message] : found_.all()) out.push_back({module_, line, message, file_});
    return out;
  }

 private:
  void check_stage_catalogue(const detail::load_report& info, int judges);

  std::string module_;
  std::string file_;
  module_kind kind_;
  findings found_;
  module_lines lines_;  // across the module's entries
};

void module_checker::check_definitions(const detail::load_report& info) {
  if (info.core_required_at < 0) {
    add(1, "does not load dialog_core (require \"dialog_core\" comes first)");
  } else if (info.core_required_at > 0) {
    add(info.definitions.front().line, "defines globals before loading dialog_core");
  }
  int last_rank = no_entry;
  std::string last_name;
  std::array<int, start_rank + 1> defined{};  // entries defined, by rank
  for (const detail::definition& d : info.definitions) {
    if (!d.function) {
      if (d.name != "Left" && d.name != "Right")
        add(d.line, "defines the global '" + d.name + "', which is no entry function");
      continue;
    }
    entry_rank rank = rank_of(d.name);
    if (rank == no_entry) {
      add(d.line, "defines the function '" + d.name + "', which is no entry name");
      continue;
    }
    if (++defined[rank] > 1 && rank == zone_rank)
      add(d.line, "defines a second zone entry '" + d.name + "'");
    if (!holds(kind_, rank)) {
      add(d.line, "defines '" + d.name + "', which this kind of module does not hold");
    } else if (rank < last_rank) {
      add(d.line, "defines '" + d.name + "' after '" + last_name +
                      "' (order: start_battle, zone entry, win, judge)");
    }
    if (rank > last_rank) {
      last_rank = rank;
      last_name = d.name;
    }
  }
  auto require = [&](entry_rank rank, const char* name) {
    if (defined[rank] == 0) add(1, "lacks the entry '"s + name + "'");
  };
  if (kind_ == module_kind::page) {
    require(start_rank, "start");
  } else if (kind_ == module_kind::main_stage || kind_ == module_kind::extra_stage) {
    require(start_battle_rank, "start_battle");
    require(win_rank, "win");
    check_stage_catalogue(info, defined[judge_rank]);
  } else {
    add(1, "is no module name of the story (a stage code with its variant letter, or prologue_N)");
  }
}

// The zone entry and the judge entry that the catalogue gives the stage.
void module_checker::check_stage_catalogue(const detail::load_report& info, int judges) {
  std::optional<stage_script> listed = find_script(module_);
  if (!listed) {
    add(1, "is no stage script of the catalogue");
    return;
  }
  std::string zone;
  int zone_line = 1;
  for (const detail::definition& d : info.definitions) {
    if (d.function && rank_of(d.name) == zone_rank) {
      zone = d.name;
      zone_line = d.line;
    }
  }
  std::string want = listed->zone > 0 ? "zone_0" + std::to_string(listed->zone) : "";
  if (zone != want) {
    add(zone_line,
        want.empty() ? "the catalogue gives this stage no zone entry, but it defines '" + zone + "'"
                     : "the catalogue gives this stage the zone entry '" + want + "'" +
                           (zone.empty() ? "" : ", not '" + zone + "'"));
  }
  if (listed->judge != (judges > 0)) {
    add(1, listed->judge ? "the catalogue makes this a judge stage, but it defines no 'judge'"
                         : "the catalogue gives this stage no 'judge' entry");
  }
}

void module_checker::check_run(std::string_view entry, int entry_line,
                               const std::vector<host_call>& calls, const entry_run& run,
                               int choice) {
  check_body(found_, lines_, module_, entry, entry_line, calls, run, choice);
}

void module_checker::check_name_forms(const name_forms& forms) {
  for (const auto& [line, texts] : lines_.texts()) {
    for (const std::string& text : texts) {
      for (const name_forms::mismatch& m : forms.find(text)) {
        add(line, quote(m.written) + " is the speaker name " + quote(m.name) +
                      " written in another form");
      }
    }
  }
}

// Runs every entry of the module (a judge entry once per choice) and checks what it did. False if
// the module was not checked: the placeholder, as it should, does not load.
bool check_entries(const std::filesystem::path& root, module_checker& checker,
                   std::string_view module, const output_handler& output) {
  script_state state(root);
  recorder host(state, {});
  state.bind(host, host);
  if (output) state.set_output(output);
  detail::load_report info;
  try {
    info = detail::load_with_report(state, module);
  } catch (const error& e) {
    if (kind_of(module) == module_kind::placeholder) return false;
    std::string message = bounded(e.what());
    std::string failed = "cannot load module '" + std::string(module) + "': ";
    if (message.starts_with(failed)) message = "does not load: " + message.substr(failed.size());
    int line = line_in(module, message);
    checker.add(line, line > 0 ? "does not load: " + message : message);
    return true;
  }
  if (kind_of(module) == module_kind::placeholder) {
    checker.add(1, "the placeholder module loads (it holds no entry and must not load)");
    return true;
  }
  checker.check_definitions(info);
  for (const detail::definition& d : info.definitions) {
    if (!d.committed || rank_of(d.name) == no_entry) continue;
    for (int choice : d.name == "judge" ? std::vector<int>{1, 2} : std::vector<int>{0}) {
      host.options = {false, choice == 2 ? "2" : "1", false};
      try {
        entry_run run = run_entry(state, host, d.name);
        checker.check_run(d.name, d.line, host.calls, run, choice);
      } catch (const error& e) {
        std::string message = bounded(e.what());
        int line = line_in(module, message);
        checker.add(line > 0 ? line : d.line, message);
      }
    }
  }
  checker.check_lines();
  return true;
}

}  // namespace

std::string to_string(const violation& v) {
  return v.file + ":" + std::to_string(v.line) + ": " + v.message;
}

check_result check_module(const std::filesystem::path& root, std::string_view module,
                          const output_handler& output) {
  return check_modules(root, {std::string(module)}, output);
}

// The speaker names of all the modules checked are known before any text is read for them.
check_result check_modules(const std::filesystem::path& root,
                           const std::vector<std::string>& modules, const output_handler& output) {
  check_result all;
  std::vector<module_checker> checked;
  std::set<std::string, std::less<>> speakers;
  for (const std::string& m : modules.empty() ? detail::modules_in(root) : modules) {
    module_checker checker(m, detail::module_file(root, m).string());
    if (!check_entries(root, checker, m, output)) {
      all.placeholders.push_back(m);
      continue;
    }
    ++all.modules;
    speakers.insert(checker.lines().speakers().begin(), checker.lines().speakers().end());
    checked.push_back(std::move(checker));
  }
  name_forms forms(speakers);
  for (module_checker& checker : checked) {
    checker.check_name_forms(forms);
    std::vector<violation> found = checker.violations();
    all.violations.insert(all.violations.end(), found.begin(), found.end());
  }
  return all;
}

}  // namespace kataribe::tools
