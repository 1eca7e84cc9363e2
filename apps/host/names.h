// Small rules on names that the host layer applies in several places.
#pragma once

#include <string>

namespace host {

// ASCII letters only: DOS names and file extensions are compared so.
std::string upperCase(std::string text);
std::string lowerCase(std::string text);

// Without the blanks, tabs and carriage returns at either end.
std::string trimmed(const std::string& text);

// The name ends in suffix, compared without regard to case, and holds more
// than the suffix.
bool endsWithNoCase(const std::string& name, const std::string& suffix);

// A file the player may take for a module by its name: .mod or .xm.
bool isModuleName(const std::string& name);

}  // namespace host
