// The two commands' parsers given arguments as a user types them; the
// command's own name is put in front.
#pragma once

#include <string>
#include <vector>

#include "host/command_line.h"

inline host::ParseOutcome parseRender(std::vector<std::string> arguments, host::RenderCommand& command) {
    arguments.insert(arguments.begin(), "orlo-render");
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    return host::parseRenderCommand(int(argv.size()), argv.data(), command);
}

inline host::ParseOutcome parseLive(std::vector<std::string> arguments, host::LiveCommand& command) {
    arguments.insert(arguments.begin(), "orlo");
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    return host::parseLiveCommand(int(argv.size()), argv.data(), command);
}
