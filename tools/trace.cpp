// The trace host answers effects true (the script waits) and lifts every suspension before the
// next stepper call; stepper calls show as {"op":"stepper","result":...}, and the last record says
// how the entry ended: {"op":"end","result":"ended"}, or "failed" with the failure's text.

#include "trace.h"

#include <algorithm>

#include "recorder.h"
#include "text.h"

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
  std::string failure;
  try {
    entry_run run = run_entry(state, host, entry);
    failure = run.failure ? *run.failure : run.ended ? "" : "it " + does_not_end();
  } catch (const error& e) {  // the entry's call failed
    failure = bounded(e.what());
  }
  for (const host_call& c : host.calls) out << c.json() << "\n";
  out << "{\"op\":\"end\",\"result\":"
      << (failure.empty() ? "\"ended\"" : "\"failed\",\"failure\":" + json_string(failure))
      << "}\n";
  return failure;
}

}  // namespace kataribe::tools
