// The real modules that tools/fetch-modules.sh keeps in a cache outside the
// repository, for the tests that play them.
#pragma once

#include <string>

namespace modules {

// The cache directory (one folder per Debian package), fetched on first use;
// empty when the modules cannot be had here.
const std::string& realModuleCache();

}  // namespace modules
