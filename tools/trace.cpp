// The trace host answers effects true (the script waits) and lifts every suspension before the
// next stepper call; stepper calls show as {"op":"stepper","result":...}.

#include "trace.h"

#include <algorithm>

#include "recorder.h"

namespace kataribe::tools {

std::string trace(const std::filesystem::path& root, const std::string& module,
                  const std::string& entry, const trace_options& options, std::ostream& out) {
  script_state state(root);
  recorder host(state, {options.skip, options.choice, true});
  state.bind(host, host);
  if (options.output) state.set_output(options.output);
  module_info info = state.load(module);
  if (std::find(info.entries.begin(), info.entries.end(), entry) == info.entries.end()) {
    throw error("module '" + module + "' defines no entry '" + entry + "'");
  }
  entry_run run = run_entry(state, host, entry);
  for (const host_call& c : host.calls) out << c.json() << "\n";
  if (run.failure) return *run.failure;
  return run.ended ? "" : "it does not come to an end";
}

}  // namespace kataribe::tools
