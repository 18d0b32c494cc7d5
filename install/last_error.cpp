/*
 * Fail logs the text, sets the engine's status to 100 with kStateErr, then keeps the text; Take
 * hands the text out once and leaves it empty.
 */
#include "install/last_error.h"

#include <utility>

#include "base/log.h"
#include "install/install_engine.h"

void CLastError::Fail(const std::string& text) {
  WriteDebugLine(text.c_str());
  engine_.SetStatus(100, kStateErr, text.c_str());
  text_ = text;
}

std::string CLastError::Take() { return std::exchange(text_, std::string()); }
