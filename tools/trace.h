// `kataribe trace`: one entry against a recording host, every host call as one JSON object a line.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "kataribe/runtime.h"

namespace kataribe::tools {

struct trace_options {
  bool skip = false;         // the presenter skips throughout
  std::string choice = "1";  // the answer of get_selected_id
  output_handler output;     // what the script prints; empty: the state's default
};

// Loads `module`, runs `entry` to its end and prints the calls, then a last record of how the entry
// ended. Throws kataribe::error for an unknown module or entry or a failed load. Returns the
// script's failure message (a failed entry call's among them), or why the entry did not end, empty
// if it ran to its end.
std::string trace(const std::filesystem::path& root, const std::string& module,
                  const std::string& entry, const trace_options& options, std::ostream& out);

}  // namespace kataribe::tools
