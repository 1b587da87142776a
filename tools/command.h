// The `kataribe` command line: parses the arguments, runs play, trace or check, and maps the result
// to the exit code.
#pragma once

#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace kataribe::tools {

struct command_io {
  std::ostream& out;
  std::ostream& err;
  bool terminal = false;       // stdin and stdout are terminals: play runs on the screen
  std::istream* in = nullptr;  // the player's Enter, on a terminal that cannot move the cursor
};

// Exit codes: 0 done, 1 violations found or a point of play failed, 2 bad input.
int run_command(const std::vector<std::string>& args, command_io io);

// The scripts of this build or installation.
std::filesystem::path default_scripts_root();

}  // namespace kataribe::tools
