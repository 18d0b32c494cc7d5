#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "install/package_description.h"

// Every named field of a description, for scripts. The texts and words that
// have no name appear only when a tool set them: "UnnamedTexts" (the eight in
// record order) and "Reserved" (the three words).
nlohmann::ordered_json DescriptionJson(const CPackageDescription& description);

// The same as aligned lines for a person; a text with control bytes is
// shown escaped.
void PrintDescription(std::ostream& out, const CPackageDescription& description);

// JSON text on one line per value; bytes that are not UTF-8 become U+FFFD.
std::string JsonText(const nlohmann::ordered_json& value);
