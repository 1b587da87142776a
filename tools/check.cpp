// The checker runs each entry with a presenter that never skips, answers every effect false and
// has every suspension lifted at once, so that every statement of the body reaches it in order. A
// reply line that is not shown still shows as is_skipping then get_selected_id; judge entries run
// once per choice so that each reply line is seen shown once.

#include "check.h"

#include <algorithm>
#include <array>
#include <map>

#include "catalogue.h"
#include "line_values.h"
#include "recorder.h"
#include "text.h"

namespace kataribe::tools {
namespace {

using namespace std::string_literals;

// An entry's rank in the fixed order, or -1 for a name that is no entry.
int entry_rank(std::string_view name) {
  if (name == "start_battle") return 0;
  if (name.size() == 7 && name.starts_with("zone_0") && name[6] >= '1' && name[6] <= '7') return 1;
  if (name == "win") return 2;
  if (name == "judge") return 3;
  if (name == "start") return 4;
  return -1;
}

std::string continuation_of(std::string_view entry) {
  switch (entry_rank(entry)) {
    case 0:
      return "scene.start_battle";
    case 1:
      return "scene.resume";
    case 2:
      return "scene.judge";
    case 3:
      return "scene.after_judge";
    default:
      return "scene.start";
  }
}

// Finds "module:N:" in a Lua message; gives N and the message after it, or 0.
int line_in(std::string_view module, std::string& message) {
  std::string key = std::string(module) + ":";
  for (std::size_t at = message.find(key); at != std::string::npos;
       at = message.find(key, at + 1)) {
    std::size_t digits = at + key.size(), end = digits;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    if (end > digits && end < message.size() && message[end] == ':') {
      int line = std::stoi(message.substr(digits, end - digits));
      std::size_t rest = end + 1;
      while (rest < message.size() && message[rest] == ' ') ++rest;
      message = message.substr(rest);
      return line;
    }
  }
  return 0;
}

// One statement of a body as the host saw it.
enum class statement_kind { create, destroy, line, question, voice, effect, continuation };

struct statement {
  statement_kind kind;
  int line = 0;
  const host_call* call = nullptr;  // what was shown or started; null for a reply line not shown
  bool filtered = false;            // a line that asked for the selected choice
  bool direct = false;              // a host operation called without its verb
  std::string_view op = {};         // the host operation that began it
};

std::vector<statement> statements_of(const std::vector<host_call>& calls) {
  std::vector<statement> out;
  bool verb = false;      // is_skipping was just asked: a verb is running
  bool selected = false;  // get_selected_id was just asked
  for (const host_call& c : calls) {
    const std::string& op = c.op;
    if (op == "scene.suspend" || op == "scene.suspended" || op == "stepper") continue;
    bool was_verb = verb;
    bool was_selected = selected;
    verb = selected = false;
    if (op == "dialog.is_skipping") {
      verb = true;
    } else if (op == "dialog.get_selected_id") {
      out.push_back({statement_kind::line, c.line, nullptr, true, !was_verb, op});
      selected = true;
    } else if (op == "dialog.set_content") {
      if (was_selected) {
        out.back().call = &c;
      } else {
        out.push_back({statement_kind::line, c.line, &c, false, !was_verb, op});
      }
    } else if (op == "dialog.create") {
      out.push_back({statement_kind::create, c.line, &c});
    } else if (op == "dialog.destroy") {
      out.push_back({statement_kind::destroy, c.line, &c});
    } else if (op == "dialog.set_question") {
      out.push_back({statement_kind::question, c.line, &c});
    } else if (op == "dialog.play_voice") {
      out.push_back({statement_kind::voice, c.line, &c, false, !was_verb, op});
    } else if (op.starts_with("dialog.")) {
      out.push_back({statement_kind::effect, c.line, &c, false, !was_verb, op});
    } else {
      out.push_back({statement_kind::continuation, c.line, &c});
    }
  }
  return out;
}

class module_checker {
 public:
  explicit module_checker(std::string_view module) : module_(module), kind_(kind_of(module)) {}

  void add(int line, std::string message) { found_.add(line, std::move(message)); }

  void check_definitions(const module_info& info);
  void check_run(std::string_view entry, int entry_line, const std::vector<host_call>& calls,
                 const entry_run& run, int choice);

  std::vector<violation> violations() const {
    std::vector<violation> out;
    for (const auto& [line, message] : found_.all()) out.push_back({module_, line, message});
    return out;
  }

 private:
  struct block_state {
    bool open = false;
    int mode = 0;
    int items = 0;
    std::array<std::string, 2> shown;  // card last shown at each side
  };

  void check_sides(const statement& s, block_state& block);
  void note_name(int line, std::string_view card, std::string_view name);

  std::string module_;
  module_kind kind_;
  findings found_;
  std::map<std::string, std::pair<std::string, int>, std::less<>> names_;  // card: first name, line
};

void module_checker::check_definitions(const module_info& info) {
  if (info.core_required_at < 0) {
    add(1, "does not load dialog_core (require \"dialog_core\" comes first)");
  } else if (info.core_required_at > 0) {
    add(info.definitions.front().line, "defines globals before loading dialog_core");
  }
  int last_rank = -1;
  std::string last_name;
  int zones = 0;
  std::map<int, int> ranks;  // rank: count
  for (const definition& d : info.definitions) {
    if (!d.function) {
      if (d.name != "Left" && d.name != "Right")
        add(d.line, "defines the global '" + d.name + "', which is no entry function");
      continue;
    }
    int rank = entry_rank(d.name);
    if (rank < 0) {
      add(d.line, "defines the function '" + d.name + "', which is no entry name");
      continue;
    }
    ++ranks[rank];
    if (rank == 1 && ++zones > 1) add(d.line, "defines a second zone entry '" + d.name + "'");
    bool allowed = kind_ == module_kind::page          ? rank == 4
                   : kind_ == module_kind::extra_stage ? (rank == 0 || rank == 2)
                                                       : rank != 4;
    if (!allowed) {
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
  auto require = [&](int rank, const char* name) {
    if (ranks[rank] == 0) add(1, "lacks the entry '"s + name + "'");
  };
  if (kind_ == module_kind::page) {
    require(4, "start");
  } else if (kind_ == module_kind::main_stage || kind_ == module_kind::extra_stage) {
    require(0, "start_battle");
    require(2, "win");
  } else {
    add(1, "is no module name of the story (a stage code with its variant letter, or prologue_N)");
  }
  if (kind_ != module_kind::main_stage && kind_ != module_kind::extra_stage) return;
  std::optional<stage_script> listed = find_script(module_);
  if (!listed) {
    add(1, "is no stage script of the catalogue");
    return;
  }
  std::string zone;
  int zone_line = 1;
  for (const definition& d : info.definitions) {
    if (d.function && entry_rank(d.name) == 1) {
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
  if (listed->judge != (ranks[3] > 0)) {
    add(1, listed->judge ? "the catalogue makes this a judge stage, but it defines no 'judge'"
                         : "the catalogue gives this stage no 'judge' entry");
  }
}

void module_checker::check_sides(const statement& s, block_state& block) {
  const host_call& c = *s.call;
  long long side = c.number(2);
  if (side != 0 && side != 1) return;
  const std::string& card = c.text(1);
  bool portrait = kind_of_card(card) != card_kind::none;
  if (portrait && block.shown[1 - side] == card) {
    add(s.line, "card " + card + " is shown at both sides at once (clear the other side first)");
  }
  block.shown[side] = portrait ? card : "";
  if (portrait) note_name(s.line, card, c.text(0));
}

void module_checker::note_name(int line, std::string_view card, std::string_view name) {
  if (name.empty() || name == hidden_name) return;
  auto [at, fresh] = names_.try_emplace(std::string(card), std::string(name), line);
  if (!fresh && at->second.first != name) {
    add(line, "card " + std::string(card) + " speaks as " + quote(name) + " and as " +
                  quote(at->second.first) + " (line " + std::to_string(at->second.second) + ")");
  }
}

void module_checker::check_run(std::string_view entry, int entry_line,
                               const std::vector<host_call>& calls, const entry_run& run,
                               int choice) {
  std::vector<statement> body = statements_of(calls);
  std::string expected = continuation_of(entry);
  std::string name(entry);
  block_state block;
  int blocks = 0;
  bool continued = false, after_end = false;
  bool left_open = false;  // the continuation came inside an open block
  const host_call* asker = nullptr;
  int replies = 0, awaiting_replies = 0;
  for (const statement& s : body) {
    if (continued && !after_end) {
      add(s.line, "statement after the continuation");
      after_end = true;
    }
    if (s.direct)
      add(s.line, "host operation " + std::string(s.op) + " called directly, not through its verb");
    bool verb = s.kind != statement_kind::create && s.kind != statement_kind::destroy &&
                s.kind != statement_kind::continuation;
    if (verb) {
      if (!block.open) add(s.line, "verb outside a dialog block");
      if (s.kind == statement_kind::effect && block.open && block.items == 0) {
        add(s.line, "an effect opens the dialog block (a line comes before it)");
      }
      ++block.items;
      if (awaiting_replies > 0 && !s.filtered) {
        add(s.line, "the judge question is not followed by its two reply lines");
        awaiting_replies = 0;
      }
    }
    switch (s.kind) {
      case statement_kind::create: {
        if (block.open) {
          add(s.line, "dialog block opened inside another block");
          break;
        }
        long long mode = s.call->number(0);
        if (mode != character_mode && mode != narration_mode) {
          add(s.line, "display mode " + std::to_string(mode) + " (1 character, 2 narration)");
        }
        block = {true, static_cast<int>(mode), 0, {}};
        ++blocks;
        break;
      }
      case statement_kind::destroy:
        if (!block.open) {
          add(s.line, "dialog.destroy() without an open dialog block");
        } else if (block.items == 0) {
          add(s.line, "empty dialog block");
        }
        block.open = false;
        break;
      case statement_kind::continuation:
        if (block.open && !continued) add(s.line, "continuation inside an open dialog block");
        left_open = block.open;
        if (blocks == 0) add(s.line, "no dialog block before the continuation");
        if (continued) {
          add(s.line, "a second continuation");
        } else if (s.call->op != expected) {
          add(s.line, name + " must end with " + expected + "(), not " + s.call->op + "()");
        }
        continued = true;
        break;
      case statement_kind::question:
        if (block.mode == narration_mode) add(s.line, "a question in a narration-mode block");
        if (entry != "judge") {
          add(s.line, "a question outside a judge entry");
        } else if (asker != nullptr) {
          add(s.line, "a second question in the judge entry");
        } else if (blocks != 1 || block.items != 1) {
          add(s.line, "the judge question does not open the entry's first dialog block");
        }
        check_line_values(found_, s.line, *s.call, block.mode, true);
        check_sides(s, block);
        if (entry == "judge" && asker == nullptr) {
          asker = s.call;
          awaiting_replies = 2;
        }
        break;
      case statement_kind::line:
        if (s.filtered) {
          if (awaiting_replies == 0) {
            add(s.line,
                "choice filter on a line that is not one of the two reply lines of a judge "
                "question");
          } else {
            ++replies;
            --awaiting_replies;
            bool shown = s.call != nullptr;
            if (shown != (choice == replies)) {
              add(s.line, "reply line " + std::to_string(replies) +
                              " has not the choice filter \"" + std::to_string(replies) + "\"");
            }
            if (shown && (s.call->text(0) != asker->text(0) || s.call->text(1) != asker->text(1) ||
                          s.call->number(2) != 1)) {
              add(s.line, "reply line not spoken at Right by the judge question's asker");
            }
          }
        }
        if (s.call == nullptr) break;
        check_line_values(found_, s.line, *s.call, block.mode, false);
        check_sides(s, block);
        break;
      case statement_kind::voice:
        check_voice_values(found_, s.line, *s.call);
        break;
      case statement_kind::effect:
        if (block.mode == narration_mode && s.call->op != "dialog.flash") {
          add(s.line, s.call->op.substr(7) +
                          "() in a narration-mode block (only lines, voice clips and flash())");
        }
        check_effect_values(found_, s.line, *s.call);
        if (s.call->op == "dialog.off") {
          long long side = s.call->number(0);
          if (side == 0 || side == 1) block.shown[side].clear();
        }
        break;
    }
  }
  if (awaiting_replies > 0)
    add(asker->line, "the judge question is not followed by its two reply lines");
  if (entry == "judge" && asker == nullptr && run.failure.empty())
    add(entry_line, "judge entry without its judge question");
  int last_line = entry_line;
  for (const host_call& c : calls) {
    if (c.line > 0) last_line = c.line;
  }
  if (!run.failure.empty()) {
    std::string message = run.failure;
    int line = line_in(module_, message);
    add(line > 0 ? line : last_line, name + " fails: " + message);
    return;
  }
  if (!run.ended) {
    add(entry_line, name + " does not come to an end");
    return;
  }
  if (block.open && !left_open) add(last_line, "dialog block left open at the end of " + name);
  if (!continued) add(last_line, name + " ends without its continuation " + expected + "()");
}

}  // namespace

std::string to_string(const violation& v) {
  return v.module + ":" + std::to_string(v.line) + ": " + v.message;
}

std::vector<std::string> modules_in(const std::filesystem::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator(root / "ja", ec)) {
    if (file.path().extension() == ".lua") names.push_back(file.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

check_result check_module(const std::filesystem::path& root, std::string_view module) {
  check_result result;
  result.modules = 1;
  module_checker checker(module);
  script_state state(root);
  recorder host(state, {});
  state.bind(host, host);
  module_info info;
  try {
    info = state.load(module);
  } catch (const error& e) {
    if (kind_of(module) == module_kind::placeholder) {
      result.placeholders.emplace_back(module);
      return result;
    }
    std::string message = e.what();
    int line = line_in(module, message);
    checker.add(line, line > 0 ? "does not load: " + message : message);
    result.violations = checker.violations();
    return result;
  }
  if (kind_of(module) == module_kind::placeholder) {
    checker.add(1, "the placeholder module loads (it holds no entry and must not load)");
    result.violations = checker.violations();
    return result;
  }
  checker.check_definitions(info);
  for (const definition& d : info.definitions) {
    if (!d.function || entry_rank(d.name) < 0) continue;
    for (int choice : d.name == "judge" ? std::vector<int>{1, 2} : std::vector<int>{0}) {
      host.calls.clear();
      host.options = {false, choice == 2 ? "2" : "1", false};
      try {
        entry_run run = run_entry(state, host, d.name);
        checker.check_run(d.name, d.line, host.calls, run, choice);
      } catch (const error& e) {
        std::string message = e.what();
        int line = line_in(module, message);
        checker.add(line > 0 ? line : d.line, message);
      }
    }
  }
  result.violations = checker.violations();
  return result;
}

check_result check_modules(const std::filesystem::path& root,
                           const std::vector<std::string>& modules) {
  check_result all;
  for (const std::string& m : modules.empty() ? modules_in(root) : modules) {
    check_result one = check_module(root, m);
    all.modules += one.modules;
    all.violations.insert(all.violations.end(), one.violations.begin(), one.violations.end());
    all.placeholders.insert(all.placeholders.end(), one.placeholders.begin(),
                            one.placeholders.end());
  }
  return all;
}

}  // namespace kataribe::tools
