// The host's own lines on standard error: each begins with the program's name, and whatever came
// from outside (a path, an argument) has its control bytes shown as \xNN, so that a line stays one
// line and never drives the terminal.
#pragma once

#include <string>

namespace host {

// main() names the program once; until then the lines say "intro".
void setProgramName(const std::string& name);
const std::string& programName();

// text with every byte below 20h and 7Fh as \xNN.
std::string printable(const std::string& text);

// "program: text" on standard error, text made printable.
void report(const std::string& text);
// "program: option: cannot write path: reason"; error 0 counts as EIO.
void reportWriteError(const char* option, const std::string& path, int error);

}  // namespace host
