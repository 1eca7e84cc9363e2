// orlo-render: the player in virtual time, without a terminal. The program's
// output is this tool's output; the exit screen follows it.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/screen_view.h"
#include "host/session.h"

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(host::renderUsage(), stdout);
        return 0;
    }

    host::SessionOptions options;
    std::string error;
    if (!host::parseRenderOptions(argc - 1, argv + 1, options, error)) {
        std::fprintf(stderr, "orlo-render: %s\n%s", error.c_str(), host::renderUsage());
        return 2;
    }

    const host::SessionResult result = host::runSession(options);
    if (!result.ran) {
        std::fprintf(stderr, "orlo-render: %s", result.problems.c_str());
        return 2;
    }

    const std::string exitScreen = host::exitScreenText();
    std::fwrite(exitScreen.data(), 1, exitScreen.size(), stdout);
    std::fflush(stdout);

    if (!result.problems.empty()) {
        std::string problems = result.problems;
        size_t begin = 0;
        while (begin < problems.size()) {
            const size_t end = problems.find('\n', begin);
            std::fprintf(stderr, "orlo-render: %s\n", problems.substr(begin, end - begin).c_str());
            if (end == std::string::npos) break;
            begin = end + 1;
        }
    }
    return result.outputFailed ? 2 : result.exitCode;
}
