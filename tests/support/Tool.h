// Running a test tool (ps, taskset, stat, findmnt, unzip ...) on a fixed
// command line through the shell and taking what it prints.
#pragma once

#include <cstdio>
#include <string>

// Everything the command writes to its standard output.
inline std::string ToolOutput(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// The text without the blanks and line ends before and after it.
inline std::string Trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \n");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(" \n") + 1 - begin);
}

// The output, trimmed.
inline std::string ToolLine(const std::string& command) { return Trimmed(ToolOutput(command)); }

// The first line of the output, trimmed.
inline std::string ToolFirstLine(const std::string& command) {
    std::string text = ToolOutput(command);
    return Trimmed(text.substr(0, text.find('\n')));
}
