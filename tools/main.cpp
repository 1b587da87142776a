#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

int main(int argc, char** argv) {
  // Character widths come from the locale: take the user's, and UTF-8 if theirs is not.
  if (std::setlocale(LC_ALL, "") == nullptr || std::string_view(nl_langinfo(CODESET)) != "UTF-8") {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  return kataribe::tools::run_command(args, {std::cout, std::cerr, terminal, &std::cin});
}
