/*
 * Turns the argument list into one play, trace or check run and gives back the exit code. Parsing
 * only records what was given; each command then rejects the options it does not take, resolves
 * its module names and looks for their files before any script runs. A mistake found on the way is
 * thrown and becomes one message and code 2 in run_command, while 1 means that the command ran and
 * found failures or violations. Results go to io.out; diagnostics and what the scripts print under
 * trace and check go to io.err.
 */
#include "command.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "bounds.h"
#include "catalogue.h"
#include "check.h"
#include "kataribe/runtime.h"
#include "module_files.h"
#include "play.h"
#include "terminal.h"
#include "text.h"
#include "trace.h"
#include "transcript.h"

namespace kataribe::tools {
namespace {

// Nothing derives this text from the code: the defaults it states are set in `arguments`, and the
// options of each command are listed in its allow_only call, so a change there has to be made here
// as well.
constexpr const char* usage_text = R"(usage: kataribe [--scripts DIR] COMMAND [ARGS...]

commands:
  play [TARGET...]        play the story in the terminal; with no target, the opening and then
                          every stage in story order. A target is "opening", a chapter (1 to 6),
                          an area (011) or a module (01101c, prologue_3).
      --variant c|l       which chapter finale scripts to play (default c)
      --name NAME         the player's name, shown in place of the name mark
      --auto              print a plain transcript and advance by itself (also without a terminal)
      --choice 1|2        the pick at every question in a transcript (default 1)
      --skip              start with skipping on
  trace MODULE ENTRY      run one entry against a recording host and print every host call,
                          one JSON object a line, and last how the entry ended
      --skip              the presenter skips throughout
      --choice N          the id the presenter reports as picked (default 1)
  check [MODULE...]       check modules (default: every module of the scripts) and print each
                          violation as path:line: message; exit 1 if any
  help                    show this text

A module is named by its name (01101c), its file name (01101c.lua) or the path of its file in the
scripts folder's ja/ (scripts/ja/01101c.lua), for every command.

options:
  --scripts DIR           the scripts folder (holding ja/); default: this build's or install's

keys while playing: Enter, Space, →, ↓ or PgDn advance, 1 and 2 pick a choice, s toggles
skipping, q quits.
)";

// A mistake in the command line: reported as "kataribe: ..." with exit code 2.
class usage_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `choice` stays text because trace passes on whatever id it is given, while run_play narrows it
// to 1 or 2. Defaults cannot be told from given values by the fields alone; that is what `given`
// is for.
struct arguments {
  std::string command;
  std::vector<std::string> operands;
  std::optional<std::filesystem::path> scripts;
  char variant = 'c';
  std::string name = "旅人";
  std::string choice = "1";
  bool auto_mode = false, skip = false, help = false;
  std::vector<std::string> given;  // options given, for the check of which apply
};

// One pass in which options and words may mix: the first word that is not an option is the
// command, later ones its operands. A repeated option keeps its last value. Whether an option
// suits the command is left to allow_only, since the command may come after it.
arguments parse(const std::vector<std::string>& args) {
  arguments a;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inline_value;  // the VALUE of --option=VALUE
    // Splits at the first '=' only, so --name=a=b gives the name "a=b". Words without the leading
    // "--" stay whole.
    if (std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      inline_value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    // Takes the inline value if there is one, else the next argument, moving the loop's own index
    // past it. That argument is taken whatever it looks like: "--name --auto" names the player
    // "--auto". The exchange empties inline_value, which marks it as used for the check at the end
    // of the loop.
    auto value = [&]() -> std::string {
      if (inline_value) return *std::exchange(inline_value, std::nullopt);
      if (i + 1 >= args.size()) throw usage_error("option " + arg + " needs a value");
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      a.help = true;
    } else if (arg == "--scripts") {
      a.scripts = value();
    } else if (arg == "--variant") {
      std::string v = value();
      if (v != "c" && v != "l") throw usage_error("--variant takes c or l, not '" + v + "'");
      a.variant = v[0];
    } else if (arg == "--name") {
      a.name = value();
      if (a.name.empty()) throw usage_error("--name takes a non-empty name");
    } else if (arg == "--choice") {
      a.choice = value();
    } else if (arg == "--auto") {
      a.auto_mode = true;
    } else if (arg == "--skip") {
      a.skip = true;
    } else if (arg.starts_with("-") && arg != "-") {
      throw usage_error("unknown option '" + arg + "' (see kataribe --help)");
    } else if (a.command.empty()) {
      a.command = arg;
      continue;
    } else {
      a.operands.push_back(arg);
      continue;
    }
    // A value still here was claimed by no option, as in --skip=yes. `arg` has lost its "=VALUE"
    // by now, so `given` holds bare option names that allow_only can compare.
    if (inline_value) throw usage_error("option " + arg + " takes no value");
    a.given.push_back(arg);
  }
  return a;
}

void allow_only(const arguments& a, std::initializer_list<std::string_view> allowed) {
  for (const std::string& option : a.given) {
    if (option == "--help" || option == "-h" || option == "--scripts") continue;
    if (std::find(allowed.begin(), allowed.end(), option) == allowed.end()) {
      throw usage_error("option " + option + " does not apply to " + a.command);
    }
  }
}

// A module named outright must exist; one that is there but cannot be read is the load's to report.
void require_module(const std::filesystem::path& root, const std::string& module) {
  if (detail::module_missing(root, module)) {
    throw usage_error("unknown module '" + module + "': no file " +
                      detail::module_file(root, module).string());
  }
}

// A finale script named outright whose variant letter is not the one --variant asks for.
void require_variant(const arguments& a, const std::string& module) {
  // Only an explicit --variant can clash; the default 'c' must not turn away a script named with
  // l. With --variant l and 01101c, `other` is "01101l", and the error is raised only if that
  // script exists too.
  bool given = std::find(a.given.begin(), a.given.end(), "--variant") != a.given.end();
  if (!given || !find_script(module) || module.back() == a.variant) return;
  std::string other = module.substr(0, 5) + a.variant;
  if (!find_script(other)) return;  // a stage of one script: --variant does not choose for it
  throw usage_error(module + " is the " + module.back() + " script of its stage, but --variant " +
                    a.variant + " asks for " + other);
}

// The scripts folder must be there and readable, for every command.
void require_scripts(const std::filesystem::path& root) {
  std::filesystem::path ja = detail::modules_folder(root);
  std::error_code ec;
  if (!std::filesystem::is_directory(ja, ec)) {
    // When the path exists but is not a directory, `ec` is clear and the message ends without a
    // reason.
    throw usage_error("no scripts folder " + ja.string() + (ec ? ": " + ec.message() : ""));
  }
  // Listing a directory needs read permission and opening files in it needs search permission, so
  // both are asked for.
  if (::access(ja.c_str(), R_OK | X_OK) != 0) {
    std::string why = std::generic_category().message(errno);
    // Lowers the first letter because the reason follows a colon. The cast is needed: std::tolower
    // is undefined for negative char values.
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    throw usage_error("cannot read the scripts folder " + ja.string() + ": " + why);
  }
}

// What the scripts print, on stderr within its bounds ("kataribe: 01101c: text"); where the lines
// of a module were cut is said last, however the command ends.
class stderr_output {
 public:
  explicit stderr_output(std::ostream& err) : err_(err) {}
  // Runs on an exception as well, so the notes on cut output are not lost.
  ~stderr_output() {
    for (const std::string& cut : printed_.cuts()) write(cut);
  }
  // A handler keeps a pointer to this object, so it must not outlive it; a copy would also report
  // the cuts a second time.
  stderr_output(const stderr_output&) = delete;
  stderr_output& operator=(const stderr_output&) = delete;

  output_handler handler() {
    return [this](std::string_view module, std::string_view text) {
      if (std::optional<std::string> line = printed_.take(module, text)) write(*line);
    };
  }

 private:
  void write(std::string_view line) { err_ << "kataribe: " << escape_controls(line) << "\n"; }

  std::ostream& err_;
  printed_output printed_;
};

// The modules that the play targets stand for; a module named outright must exist. Every target is
// taken before any module is looked up.
std::vector<std::string> play_list(const arguments& a, const std::filesystem::path& root) {
  if (a.operands.empty()) return whole_story(a.variant);
  std::vector<std::string> modules, named;
  for (const std::string& target : a.operands) {
    // Three outcomes: no value means the target is not a chapter, area or other story part and is
    // taken as a module; an empty list means it has the form of one that does not exist; otherwise
    // its modules are appended. Order and repeats are kept, so "play 1 1" plays chapter 1 twice.
    std::optional<std::vector<std::string>> part = story_part(target, a.variant);
    if (!part) {
      named.push_back(detail::module_named_by(root, target));
      modules.push_back(named.back());
    } else if (part->empty()) {
      throw usage_error((target.size() == 1 ? "unknown chapter '" : "unknown area '") + target +
                        "' (chapters 1 to 6; areas 011, 012, 023, 024, 035, 036, 047, 048, 059, "
                        "510, 611, 612)");
    } else {
      modules.insert(modules.end(), part->begin(), part->end());
    }
  }
  // A placeholder is let through without a file; other named modules need one.
  for (const std::string& module : named) {
    require_variant(a, module);
    if (kind_of(module) != module_kind::placeholder) require_module(root, module);
  }
  return modules;
}

int run_play(const arguments& a, const std::filesystem::path& root, command_io io) {
  allow_only(a, {"--variant", "--name", "--auto", "--choice", "--skip"});
  if (a.choice != "1" && a.choice != "2")
    throw usage_error("--choice takes 1 or 2, not '" + a.choice + "'");
  // Settled before the terminal is probed or a screen made, so a bad target is reported as a plain
  // message.
  std::vector<std::string> modules = play_list(a, root);
  int failures = 0;
  bool on_screen = io.terminal && !a.auto_mode;
  std::istream* enter = nullptr;  // the player advances a transcript by hand
  if (on_screen && probe_terminal() == terminal_support::cannot_address) {
    const char* term = std::getenv("TERM");
    // Set only in this fallback. With --auto or without a terminal it stays null and the
    // transcript advances by itself.
    enter = io.in;
    io.err << "kataribe: the terminal '" << (term ? term : "")
           << "' cannot move the cursor: playing as a transcript"
           << (enter != nullptr ? " (Enter: next line, q Enter: quit)" : "") << "\n";
    on_screen = false;
  }
  if (on_screen) {
    std::unique_ptr<screen> tty = make_terminal_screen(io.err, {a.name, a.skip});
    failures = play(root, modules, *tty);
  } else {
    transcript_screen transcript(io.out, io.err, {a.choice, a.skip, a.name, enter});
    failures = play(root, modules, transcript);
  }
  // The count is folded to 1 because an exit status keeps only its low eight bits: 256 failures
  // would read as success.
  return failures > 0 ? 1 : 0;
}

int run_trace(const arguments& a, const std::filesystem::path& root, command_io io) {
  allow_only(a, {"--skip", "--choice"});
  if (a.operands.size() != 2)
    throw usage_error("trace takes a module and an entry: kataribe trace MODULE ENTRY");
  std::string module = detail::module_named_by(root, a.operands[0]);
  require_module(root, module);
  std::string failure;
  {
    // The inner scope ends the printed output, with its notes on cuts, before the failure line is
    // written.
    stderr_output printed(io.err);
    failure = trace(root, module, a.operands[1], {a.skip, a.choice, printed.handler()}, io.out);
  }
  // An empty string means that the entry ran without failure. An exception from trace passes this
  // by and ends in code 2 instead of 1.
  if (failure.empty()) return 0;
  io.err << "kataribe: " << escape_controls(module + ": " + a.operands[1] + " failed: " + failure)
         << "\n";
  return 1;
}

int run_check(const arguments& a, const std::filesystem::path& root, command_io io) {
  allow_only(a, {});
  std::vector<std::string> modules;
  // With no operands the list stays empty, which check_modules takes as every module.
  for (const std::string& m : a.operands) modules.push_back(detail::module_named_by(root, m));
  for (const std::string& m : modules) require_module(root, m);
  check_result result;
  {
    stderr_output printed(io.err);
    result = check_modules(root, modules, printed.handler());
  }
  for (const violation& v : result.violations) io.out << escape_controls(to_string(v)) << "\n";
  for (const std::string& p : result.placeholders) {
    io.err << "kataribe: " << p << ": placeholder module (it does not load), not checked\n";
  }
  std::string checked =
      std::to_string(result.modules) + (result.modules == 1 ? " module" : " modules") + " checked";
  // Tested before the violations, since an empty result would otherwise pass as "no violations". A
  // folder holding placeholders alone ends here too.
  if (result.modules == 0) {
    io.err << "kataribe: no module checked in " << detail::modules_folder(root).string() << "\n";
    return 1;
  }
  if (result.violations.empty()) {
    io.err << "kataribe: " << checked << ", no violations\n";
    return 0;
  }
  io.err << "kataribe: " << checked << ", " << result.violations.size() << " violation"
         << (result.violations.size() == 1 ? "" : "s") << "\n";
  return 1;
}

}  // namespace

// The link gives the running binary's real path, whatever the working directory. Going up twice
// takes /usr/local/bin/kataribe to /usr/local, under which the installed folder is sought; without
// a ja folder there, the source tree's scripts are used.
std::filesystem::path default_scripts_root() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path installed =
        exe.parent_path().parent_path() / KATARIBE_INSTALLED_SCRIPTS_DIR;
    if (std::filesystem::is_directory(detail::modules_folder(installed), ec)) return installed;
  }
  return KATARIBE_SOURCE_SCRIPTS_DIR;
}

int run_command(const std::vector<std::string>& args, command_io io) {
  try {
    arguments a = parse(args);
    // Help comes before any check of command, operands or folder, so "play --help" works without
    // scripts. A malformed option has already thrown in parse.
    if (a.help || a.command == "help") {
      io.out << usage_text;
      return 0;
    }
    if (a.command.empty()) {
      io.err << usage_text;
      return 2;
    }
    std::filesystem::path root = a.scripts.value_or(default_scripts_root());
    // Limited to the known commands so that a mistyped one is reported as unknown and not as a
    // missing folder.
    if (a.command == "play" || a.command == "trace" || a.command == "check") require_scripts(root);
    if (a.command == "play") return run_play(a, root, io);
    if (a.command == "trace") return run_trace(a, root, io);
    if (a.command == "check") return run_check(a, root, io);
    throw usage_error("unknown command '" + a.command + "' (see kataribe --help)");
  } catch (const std::exception& e) {
    // Bad command lines, and what stops a command before it runs: a module that does not load
    // for trace, a terminal that cannot be driven.
    io.err << "kataribe: " << escape_controls(e.what()) << "\n";
    return 2;
  }
}

}  // namespace kataribe::tools
