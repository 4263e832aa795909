// What the signal handlers of both platforms share: the files a signal that
// ends the run removes first, and the mapped input whose read faults end it
// with a read error.  Only the two halves of the signal unit include this,
// and the unit tests, which tell mapped bytes by it.
#ifndef COBWEAVE_SIGNAL_STATE_H_
#define COBWEAVE_SIGNAL_STATE_H_

#include <string>

// Removes every file named by remove_file_on_signal(); safe in a handler.
void remove_watched_files();

// True when `at` lies in the mapped input that report_input_fault_on_signal()
// named, and it has not been forgotten since.
bool in_mapped_input(const void* at);

// The read error to write when the mapped input faults, in its CR LF form.
const std::string& input_fault_message();

// The platform's halves of the above.
void install_signal_handlers();  // takes the signals that end the run, once
// Removes `path`, or its last part in the open `folder` where that is not -1;
// safe in a handler.
void remove_file_in_handler(const char* path, int folder);
void watch_input_faults();  // takes the input's read faults, once

#endif  // COBWEAVE_SIGNAL_STATE_H_
