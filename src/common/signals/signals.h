// Every signal handler of the program, and the state they act on.
//
// A signal whose default action ends the process and that was not ignored
// when the program started ends it here too, with the same status (and a
// core where the default makes one), but first removes the files named by
// remove_file_on_signal(): a half-written page never outlives the run.  A
// file that holds the only whole copy of the user's data is forgotten here
// (keep_file_on_signal) before it becomes that, so no signal removes it.
// Signals ignored at start (a run under nohup) stay ignored.  The handlers
// are installed by the first call into this unit, which run control makes
// when it writes the banner.
#ifndef COBWEAVE_SIGNALS_H_
#define COBWEAVE_SIGNALS_H_

#include <cstddef>
#include <string>

// Names a file that a signal ending the run removes first.  `path` must stay
// valid and unchanged until keep_file_on_signal(path).  Where `folder` is a
// folder held open (a descriptor, on POSIX systems), the file removed is the
// one named by the last part of `path` in that folder, wherever the folder
// has been moved since; else `path` is taken as it stands.  As many files
// may be named at once as a run ever holds (signals.cc counts them); false
// when there is no room for another, which the caller must not ignore.
bool remove_file_on_signal(const char* path, int folder = -1);

// Forgets `path` again: a signal leaves the file where it is.
void keep_file_on_signal(const char* path);

// A fault in reading the mapped input at [begin, end) (SIGBUS on POSIX
// systems, an in-page error or access violation on Windows, when another
// program cuts the file short under the run or its disk fails) removes the
// named files, writes `message`, which is already in its CR LF form, to
// standard error and ends the run with status 1.
void report_input_fault_on_signal(const char* begin, const char* end, const std::string& message);

// Forgets the mapped input again, once it is unmapped.
void forget_input_fault();

// Writes `size` bytes to standard error.  A message that cannot be delivered
// (a closed standard error, a pipe whose reader has gone, a full disk) is
// dropped: it never ends the run.
void deliver_message(const char* data, std::size_t size);

// While one of these lives, the signals that may come from outside at any
// time wait, so that a change of several steps is made whole or not at all;
// they are delivered when the last one ends.  Faults of the program's own
// (SIGSEGV, SIGBUS and the like, as the system raises them) are never held
// back; the same signals sent by another program, with whatever code it
// gives them, wait like the others.  Nothing that waits for another
// program may be done while one lives.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

#endif  // COBWEAVE_SIGNALS_H_
