/*
 * Runs the fetch script at most once per process and keeps the directory it prints, or the empty
 * result after a failure.
 */
#include "support/module_cache.h"

#include <cstdio>
#include <filesystem>

namespace modules {

const std::string& realModuleCache() {
    static const std::string cache = [] {
        const std::string command = "'" + std::string(ORLO_SOURCE_DIR) + "/tools/fetch-modules.sh' 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return std::string();
        std::string output;
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        if (pclose(pipe) != 0) return std::string();
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
        const size_t lastLine = output.rfind('\n');
        std::string dir = lastLine == std::string::npos ? output : output.substr(lastLine + 1);
        return std::filesystem::is_directory(dir) ? dir : std::string();
    }();
    return cache;
}

}  // namespace modules
