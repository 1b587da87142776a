// The catalogue checker: runs every entry of a module against a recording host and reports each
// departure from the module form and from the forms and limits of the values a line carries.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kataribe/runtime.h"

namespace kataribe::tools {

struct violation {
  std::string module;
  int line = 0;  // file line of the module; 1 where the module as a whole is meant
  std::string message;
  std::string file;  // the module's file under the scripts root, whichever way the module was named
};

// "file:line: message", as compilers give it
std::string to_string(const violation& v);

struct check_result {
  std::vector<violation> violations;
  std::vector<std::string> placeholders;  // placeholder modules found, as expected, not to load
  int modules = 0;                        // modules checked, placeholders not counted
};

// Checks one module. Its own script state, so that no other module's definitions help it; what
// the module prints goes to `output` (empty: the state's default).
check_result check_module(const std::filesystem::path& root, std::string_view module,
                          const output_handler& output = {});

// Checks the modules named, or every module in `root`/ja if none is named.
check_result check_modules(const std::filesystem::path& root,
                           const std::vector<std::string>& modules,
                           const output_handler& output = {});

}  // namespace kataribe::tools
