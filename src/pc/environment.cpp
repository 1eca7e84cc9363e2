// The DOS environment block: the variables the machine was started with.
#include <cstring>

#include "pc/machine_state.h"
#include "pc/pc.h"

const char* dosEnvironment(const char* name) {
    const size_t length = std::strlen(name);
    for (const std::string& entry : pc::settings().environment) {
        if (entry.size() > length && entry[length] == '=' && entry.compare(0, length, name) == 0) {
            return entry.c_str() + length + 1;
        }
    }
    return nullptr;
}
