#include "run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/file_names/file_names.h"
#include "common/files/file_id.h"
#include "common/messages/messages.h"
#include "order/title_order.h"
#include "read/line_reader.h"
#include "read/link_list.h"
#include "write/page_writer.h"

int run_program(int argc, char** argv) {
  report_banner();

  const std::vector<std::string> words = command_line_words(argc, argv);
  if (words.size() != 3) {
    report_usage_error();
    return 1;
  }

  // The names as the system takes them, and as messages show them.
  const std::string& input_name = words[1];
  const std::string output_name = words[2] + ".html";
  const std::string shown_input = name_in_messages(input_name);

  std::FILE* file = open_for_reading(input_name);
  if (file == nullptr) {
    report_input_missing(shown_input);
    return 1;
  }

  // Which file the link file is, from the file open, for all that asks.
  const FileId link_file = file_id_of(file);
  report_reading(shown_input);
  LineReader input(file, shown_input);
  input.set_may_map(may_map_while_replacing(link_file, output_name));
  read_link_file(input);

  report_sorting();
  sort_links();

  report_generating(name_in_messages(output_name));
  write_link_page(output_name.c_str(), link_file);

  report_done();
  return 0;
}
