// The standard streams as the program uses them.
#ifndef COBWEAVE_STANDARD_STREAMS_H_
#define COBWEAVE_STANDARD_STREAMS_H_

// Readies the standard streams, first thing, before any message or file.
// Where the system can start a program with some of its standard
// descriptors closed (POSIX: 0, 1 and 2), each one closed is opened on the
// null device, so that no file the run opens takes its number and gets
// what is meant for the stream: a message to a closed standard error is
// lost, as it would be anyway, and never lands in the page.  Standard error
// is made unbuffered, so that each message reaches it at once, and standard
// error and standard output are put into binary mode where the platform has
// a text mode, so that the CR LF written by report() reaches them
// unchanged.
void prepare_standard_streams();

#endif  // COBWEAVE_STANDARD_STREAMS_H_
