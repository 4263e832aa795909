// Run control: the command line, the progress reports and the four phases:
// reading the link file, ordering its entries, writing the page and putting
// it in place.
#ifndef COBWEAVE_RUN_H_
#define COBWEAVE_RUN_H_

// Runs the whole program on the words of the command line (the program's
// own name first) and returns the exit status: 0 after a complete run, 1
// after a usage error or a missing input file.  Later failures end the
// process with status 1 where they occur.
int run_program(int argc, char** argv);

#endif  // COBWEAVE_RUN_H_
