#pragma once

#include <cstdio>
#include <string>

// A CGI program's standard error goes to the web server's error log: one line there, "stillcam: ...".
// Formatted straight from the text, so that a line about memory running out needs none.
inline void LogLine(const char* text) { std::fprintf(stderr, "stillcam: %s\n", text); }
inline void LogLine(const std::string& text) { LogLine(text.c_str()); }
