/*
 * Holds plain string rules that change case for ASCII letters alone, so bytes above 127 pass
 * through and the locale plays no part.
 */
#include "host/names.h"

namespace host {

std::string upperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    // A character to keep was found above, so this second search cannot fail.
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

bool endsWithNoCase(const std::string& name, const std::string& suffix) {
    // The strict comparison keeps the subtraction below from wrapping and refuses a bare ".mod".
    return name.size() > suffix.size() &&
           upperCase(name.substr(name.size() - suffix.size())) == upperCase(suffix);
}

bool isModuleName(const std::string& name) {
    return endsWithNoCase(name, ".mod") || endsWithNoCase(name, ".xm") || endsWithNoCase(name, ".s3m") ||
           endsWithNoCase(name, ".it");
}

}  // namespace host
