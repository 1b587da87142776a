// A scripts root of its own in the temporary folder, removed with it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace kataribe::testing {

// Creates a uniquely named folder with a ja subfolder and deletes the whole tree on destruction;
// in between, a test writes modules with add_text and finds them under path().
class scratch_root {
 public:
  scratch_root() {
    // The process id keeps parallel test runs apart, the counter the instances within one process.
    path_ = std::filesystem::temp_directory_path() /
            ("kataribe-test-" + std::to_string(getpid()) + "-" + std::to_string(count_++));
    std::filesystem::create_directories(path_ / "ja");
  }
  ~scratch_root() {
    std::error_code ec;
    // The error_code form reports a failure instead of throwing, which matters in a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  scratch_root(const scratch_root&) = delete;
  scratch_root& operator=(const scratch_root&) = delete;

  // ja/<module>.lua
  std::filesystem::path file(const std::string& module) const {
    return path_ / "ja" / (module + ".lua");
  }
  void add_text(const std::string& module, const std::string& text) const {
    std::ofstream(file(module), std::ios::binary) << text;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

}  // namespace kataribe::testing
