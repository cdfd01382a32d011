// A temporary HOME for one test: made at construction, HOME pointed at it,
// the previous HOME put back and the directory removed at destruction. With
// a CA given, it is written to "$HOME/tevn_file/.ca.crt", where the
// internet client looks for it.
#pragma once

#include <string>

namespace sim {

class TempHome {
 public:
  explicit TempHome(const std::string& ca_pem = std::string());
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  // "$HOME/tevn_file/.ca.crt".
  std::string CaFile() const;
  // Writes `text` to path() + "/" + relative, making the directories.
  void WriteFile(const std::string& relative, const std::string& text) const;

 private:
  std::string path_;
  std::string saved_home_;
  bool had_home_ = false;
};

}  // namespace sim
