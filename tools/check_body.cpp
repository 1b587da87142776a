// The checker runs each entry with a presenter that never skips, answers every effect false and
// has every suspension lifted at once, so that every statement of the body reaches it in order. A
// reply line that is not shown still shows as is_skipping then get_selected_id; judge entries run
// once per choice so that each reply line is seen shown once.

#include "check_body.h"

#include <array>
#include <charconv>

#include "bounds.h"
#include "text.h"

namespace kataribe::tools {
namespace {

std::string continuation_of(std::string_view entry) {
  if (entry == "start_battle") return "scene.start_battle";
  if (entry.starts_with("zone_")) return "scene.resume";
  if (entry == "win") return "scene.judge";
  if (entry == "judge") return "scene.after_judge";
  return "scene.start";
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

// The statements of one run of an entry, checked in order.
class body_checker {
 public:
  body_checker(findings& out, module_lines& lines, std::string_view module, std::string_view entry,
               int choice)
      : out_(out),
        lines_(lines),
        module_(module),
        entry_(entry),
        expected_(continuation_of(entry)),
        choice_(choice) {}

  void check(const statement& s);
  // After the last statement: how the run ended. `last_line` is the last line the host saw.
  void finish(const entry_run& run, int entry_line, int last_line);

 private:
  struct block_state {
    bool open = false;
    int mode = 0;  // 0 while no block is open
    int items = 0;
    std::array<std::string, 2> shown;  // card last shown at each side
  };

  void add(int line, std::string message) { out_.add(line, std::move(message)); }
  void check_verb(const statement& s);
  void open_block(const statement& s);
  void close_block(const statement& s);
  void continuation(const statement& s);
  void question(const statement& s);
  void line(const statement& s);
  void reply(const statement& s);
  void effect(const statement& s);
  void check_sides(const statement& s);

  findings& out_;
  module_lines& lines_;
  std::string module_;
  std::string entry_;
  std::string expected_;  // the continuation the entry must end with
  int choice_;
  block_state block_;
  int blocks_ = 0;
  bool continued_ = false;
  bool after_end_reported_ = false;
  bool left_open_ = false;            // the continuation came inside an open dialog block
  const host_call* asker_ = nullptr;  // the judge question
  int replies_ = 0;                   // reply lines seen
  int awaiting_replies_ = 0;          // reply lines still due after the judge question
};

void body_checker::check(const statement& s) {
  if (continued_ && !after_end_reported_) {
    add(s.line, "statement after the continuation");
    after_end_reported_ = true;
  }
  if (s.direct)
    add(s.line, "host operation " + std::string(s.op) + " called directly, not through its verb");
  switch (s.kind) {
    case statement_kind::create: open_block(s); break;
    case statement_kind::destroy: close_block(s); break;
    case statement_kind::continuation: continuation(s); break;
    case statement_kind::question:
      check_verb(s);
      question(s);
      break;
    case statement_kind::line:
      check_verb(s);
      line(s);
      break;
    case statement_kind::voice:
      check_verb(s);
      check_voice_values(out_, s.line, *s.call);
      break;
    case statement_kind::effect:
      check_verb(s);
      effect(s);
      break;
  }
}

void body_checker::check_verb(const statement& s) {
  if (!block_.open) add(s.line, "verb outside a dialog block");
  if (s.kind == statement_kind::effect && block_.open && block_.items == 0) {
    add(s.line, "an effect opens the dialog block (a line comes before it)");
  }
  ++block_.items;
  if (awaiting_replies_ > 0 && !s.filtered) {
    add(s.line, "the judge question is not followed by its two reply lines");
    awaiting_replies_ = 0;
  }
}

void body_checker::open_block(const statement& s) {
  if (block_.open) {
    add(s.line, "dialog block opened inside another block");
    return;
  }
  long long mode = s.call->number(0);
  if (mode != character_mode && mode != narration_mode) {
    add(s.line, "display mode " + std::to_string(mode) + " (1 character, 2 narration)");
  }
  block_ = {true, static_cast<int>(mode), 0, {}};
  ++blocks_;
}

void body_checker::close_block(const statement& s) {
  if (!block_.open) {
    add(s.line, "dialog.destroy() without an open dialog block");
  } else if (block_.items == 0) {
    add(s.line, "empty dialog block");
  }
  block_ = {};
}

void body_checker::continuation(const statement& s) {
  if (continued_) {
    add(s.line, "a second continuation");
    return;
  }
  if (block_.open) add(s.line, "continuation inside an open dialog block");
  left_open_ = block_.open;
  if (blocks_ == 0) add(s.line, "no dialog block before the continuation");
  if (s.call->op != expected_) {
    add(s.line, entry_ + " must end with " + expected_ + "(), not " + s.call->op + "()");
  }
  continued_ = true;
}

void body_checker::question(const statement& s) {
  if (block_.mode == narration_mode) add(s.line, "a question in a narration-mode block");
  bool judge = entry_ == "judge";
  if (!judge) {
    add(s.line, "a question outside a judge entry");
  } else if (asker_ != nullptr) {
    add(s.line, "a second question in the judge entry");
  } else if (blocks_ != 1 || block_.items != 1) {
    add(s.line, "the judge question does not open the entry's first dialog block");
  }
  check_line_values(out_, s.line, *s.call, block_.mode, true);
  check_sides(s);
  lines_.note(s.line, *s.call);
  if (judge && asker_ == nullptr) {
    asker_ = s.call;
    awaiting_replies_ = 2;
  }
}

void body_checker::line(const statement& s) {
  if (s.filtered) reply(s);
  if (s.call == nullptr) return;  // a reply line not shown for this choice
  check_line_values(out_, s.line, *s.call, block_.mode, false);
  check_sides(s);
  lines_.note(s.line, *s.call);
}

// A line with a choice filter: one of the two reply lines right after the judge question, the
// first for "1" and the second for "2", shown for its own choice only.
void body_checker::reply(const statement& s) {
  if (awaiting_replies_ == 0) {
    add(s.line,
        "choice filter on a line that is not one of the two reply lines of a judge question");
    return;
  }
  ++replies_;
  --awaiting_replies_;
  bool shown = s.call != nullptr;
  if (shown != (choice_ == replies_)) {
    add(s.line, "reply line " + std::to_string(replies_) + " has not the choice filter \"" +
                    std::to_string(replies_) + "\"");
  }
  if (shown && (s.call->text(0) != asker_->text(0) || s.call->text(1) != asker_->text(1) ||
                s.call->number(2) != right)) {
    add(s.line, "reply line not spoken at Right by the judge question's asker");
  }
}

void body_checker::effect(const statement& s) {
  if (block_.mode == narration_mode && s.call->op != "dialog.flash") {
    add(s.line, s.call->op.substr(7) +
                    "() in a narration-mode block (only lines, voice clips and flash())");
  }
  check_effect_values(out_, s.line, *s.call);
  if (s.call->op == "dialog.off") {
    long long side = s.call->number(0);
    if (side == left || side == right) block_.shown[side].clear();
  }
}

// No card at both sides at once.
void body_checker::check_sides(const statement& s) {
  const host_call& c = *s.call;
  long long side = c.number(2);
  if (side != left && side != right) return;
  const std::string& card = c.text(1);
  bool portrait = kind_of_card(card) != card_kind::none;
  if (portrait && block_.shown[1 - side] == card) {
    add(s.line, "card " + card + " is shown at both sides at once (clear the other side first)");
  }
  block_.shown[side] = portrait ? card : "";
}

void body_checker::finish(const entry_run& run, int entry_line, int last_line) {
  if (awaiting_replies_ > 0)
    add(asker_->line, "the judge question is not followed by its two reply lines");
  if (entry_ == "judge" && asker_ == nullptr && !run.failure)
    add(entry_line, "judge entry without its judge question");
  if (run.failure) {
    std::string message = *run.failure;
    int line = line_in(module_, message);
    add(line > 0 ? line : last_line, entry_ + " fails: " + message);
    return;
  }
  if (!run.ended) {
    add(entry_line, entry_ + " " + does_not_end());
    return;
  }
  if (block_.open && !left_open_) add(last_line, "dialog block left open at the end of " + entry_);
  if (!continued_) add(last_line, entry_ + " ends without its continuation " + expected_ + "()");
}

}  // namespace

// Finds "module:N:" in a Lua message; gives N and the message after it, or 0.
int line_in(std::string_view module, std::string& message) {
  std::string key = std::string(module) + ":";
  for (std::size_t at = message.find(key); at != std::string::npos;
       at = message.find(key, at + 1)) {
    std::size_t digits = at + key.size(), end = digits;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    int line = 0;
    bool number = std::from_chars(message.data() + digits, message.data() + end, line).ec ==
                  std::errc{};  // false for no digits or too many
    if (number && end < message.size() && message[end] == ':') {
      std::size_t rest = end + 1;
      while (rest < message.size() && message[rest] == ' ') ++rest;
      message = message.substr(rest);
      return line;
    }
  }
  return 0;
}

void module_lines::note(int line, const host_call& c) {
  const std::string& name = c.text(0);
  if (!name.empty()) speakers_.insert(name);
  if (kind_of_card(c.text(1)) != card_kind::none && !name.empty() && name != hidden_name) {
    card_names_[line] = {c.text(1), name};
  }
  std::set<std::string>& shown = texts_[line];
  shown.insert(c.text(3));
  if (c.op == "dialog.set_question") {
    shown.insert(c.text(6));
    shown.insert(c.text(8));
  }
}

void module_lines::check_name_runs(findings& out) const {
  struct run {
    std::string name;
    // name: the last line spoken under it, and the name the card took next
    std::map<std::string, std::pair<int, std::string>, std::less<>> left;
    int line = 0;  // the last line of the current name
  };
  std::map<std::string, run, std::less<>> cards;
  for (const auto& [line, spoken] : card_names_) {
    const auto& [card, name] = spoken;
    run& r = cards[card];
    if (r.name != name) {
      if (auto back = r.left.find(name); back != r.left.end()) {
        const auto& [left_at, next] = back->second;
        out.add(line, "card " + card + " goes back to the name " + quote(name) + " (left at line " +
                          std::to_string(left_at) + " for " + quote(next) + ")");
      }
      if (!r.name.empty()) r.left[r.name] = {r.line, name};
      r.name = name;
    }
    r.line = line;
  }
}

void check_body(findings& out, module_lines& lines, std::string_view module, std::string_view entry,
                int entry_line, const std::vector<host_call>& calls, const entry_run& run,
                int choice) {
  body_checker body(out, lines, module, entry, choice);
  for (const statement& s : statements_of(calls)) body.check(s);
  int last_line = entry_line;
  for (const host_call& c : calls) {
    if (c.line > 0) last_line = c.line;
  }
  body.finish(run, entry_line, last_line);
}

}  // namespace kataribe::tools
