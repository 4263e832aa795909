// File names on POSIX systems: bytes, taken and shown as given.
#include "common/file_names/file_names.h"

std::vector<std::string> command_line_words(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string name_in_messages(const std::string& name) { return name; }

bool ends_folder(char c) { return c == '/'; }

std::FILE* open_for_reading(const std::string& name) { return std::fopen(name.c_str(), "rb"); }
