#pragma once

#include <string>

class CInstallEngine;

// The failure text a session asks for after a failed call, handed out once.
// A transfer call's failure is only kept; a failure of the installation
// itself is also logged and becomes the engine's final status.
class CLastError {
 public:
  explicit CLastError(CInstallEngine& engine) : engine_(engine) {}
  CLastError(const CLastError&) = delete;
  CLastError& operator=(const CLastError&) = delete;

  void Keep(const std::string& text) { text_ = text; }
  void Fail(const std::string& text);
  // The text, then empty.
  std::string Take();

 private:
  CInstallEngine& engine_;
  std::string text_;
};
