#include "run.h"

#include <cstdio>
#include <string>

#include "link_list.h"
#include "page_writer.h"
#include "line_reader.h"
#include "messages.h"

int run_program(int argc, char** argv) {
  report("Welcome to Cobweave v1.0 - sorted web pages from link lists.\n");
  report("cobweave@example.org\nhttps://cobweave.example.org/\n\n");

  if (argc != 3) {
    report("Wrong number of command line arguments.\n");
    report("Must be in the form: cobweave input output.\n");
    report("Example: cobweave list.txt sorted\n");
    report("The output file argument should contain no extension. I'll add the .html .\n");
    report("Refer to the readme.txt file for info on how the input file should be formatted.\n");
    return 1;
  }

  const char* input_name = argv[1];
  const std::string output_name = std::string(argv[2]) + ".html";

  std::FILE* file = std::fopen(input_name, "rb");
  if (file == nullptr) {
    report("Cannot find input file %s.\n", input_name);
    return 1;
  }

  report("Reading in %s.\n", input_name);
  LineReader input(file, input_name);
  input.set_page_path(output_name);
  read_link_file(input);

  report("Sorting links.\n");
  sort_links();

  report("Generating %s .\n", output_name.c_str());
  write_link_page(output_name.c_str());

  report("Done.\n");
  return 0;
}
