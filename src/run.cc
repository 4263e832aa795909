#include "run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "file_names.h"
#include "line_reader.h"
#include "link_list.h"
#include "messages.h"
#include "page_writer.h"

int run_program(int argc, char** argv) {
  report("Welcome to Cobweave v1.0 - sorted web pages from link lists.\n");
  report("cobweave@example.org\nhttps://cobweave.example.org/\n\n");

  const std::vector<std::string> words = command_line_words(argc, argv);
  if (words.size() != 3) {
    report("Wrong number of command line arguments.\n");
    report("Must be in the form: cobweave input output.\n");
    report("Example: cobweave list.txt sorted\n");
    report("The output file argument should contain no extension. I'll add the .html .\n");
    report("Refer to the readme.txt file for info on how the input file should be formatted.\n");
    return 1;
  }

  // The names as the system takes them, and as messages show them.
  const std::string& input_name = words[1];
  const std::string output_name = words[2] + ".html";
  const std::string shown_input = name_in_messages(input_name);

  std::FILE* file = open_for_reading(input_name);
  if (file == nullptr) {
    report("Cannot find input file %s.\n", shown_input.c_str());
    return 1;
  }

  report("Reading in %s.\n", shown_input.c_str());
  LineReader input(file, shown_input);
  input.set_page_path(output_name);
  read_link_file(input);
  // A link file cut short while it was read may have given zero bytes for
  // what it lost; the same is looked at again before the page is put in
  // place.
  if (link_storage.source.cut_short())
    link_storage.source.fail_unreadable();

  report("Sorting links.\n");
  sort_links();

  report("Generating %s .\n", name_in_messages(output_name).c_str());
  write_link_page(output_name.c_str());

  report("Done.\n");
  return 0;
}
