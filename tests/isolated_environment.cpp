// Every test binary, and every command its tests start, reads no
// configuration file of the user's: the folder named here does not exist.
#include <cstdlib>

namespace {

const bool isolated = [] {
    setenv("XDG_CONFIG_HOME", ORLO_BINARY_DIR "/no-config", 1);
    return true;
}();

}  // namespace
