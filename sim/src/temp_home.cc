/*
 * Points HOME at a fresh temporary directory for an object's lifetime, optionally placing a CA
 * file in it. The destructor restores or removes HOME and deletes the directory tree.
 */
#include "sim/temp_home.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sim {

TempHome::TempHome(const std::string& ca_pem) {
  const char* home = getenv("HOME");
  had_home_ = home != nullptr;
  if (had_home_) saved_home_ = home;
  std::string pattern = (std::filesystem::temp_directory_path() / "zyl-home-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, giving a unique new directory.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  setenv("HOME", path_.c_str(), 1);
  if (!ca_pem.empty()) WriteFile("tevn_file/.ca.crt", ca_pem);
}

TempHome::~TempHome() {
  if (had_home_) {
    setenv("HOME", saved_home_.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  std::error_code ignored;
  // Errors while deleting are ignored, so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempHome::CaFile() const { return path_ + "/tevn_file/.ca.crt"; }

void TempHome::WriteFile(const std::string& relative, const std::string& text) const {
  const std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Parent directories are created first; a failed open or write throws.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace sim
