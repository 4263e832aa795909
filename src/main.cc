// cobweave: turns a list of links into an HTML page in title order.
#include <new>

#include "common/messages/messages.h"
#include "common/streams/standard_streams.h"
#include "run.h"

int main(int argc, char** argv) {
  prepare_standard_streams();
  try {
    return run_program(argc, argv);
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
}
