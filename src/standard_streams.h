// The standard streams as the program uses them.
#ifndef COBWEAVE_STANDARD_STREAMS_H_
#define COBWEAVE_STANDARD_STREAMS_H_

// Makes standard error unbuffered, so that each message reaches it at once,
// and puts standard error and standard output into binary mode where the
// platform has a text mode, so that the CR LF written by report() reaches
// them unchanged.  Called first thing, before any message.
void prepare_standard_streams();

#endif  // COBWEAVE_STANDARD_STREAMS_H_
