#pragma once
// The program's side of a crash: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT
// that run on an alternate stack, send the fault to the crash-report server over the
// already connected socket, wait for the dump and then let the signal end the process as
// it would have without them. Everything the handler uses is allocated beforehand; it
// calls only async-signal-safe functions.
namespace velquor::crash_report {

// Installs the handlers for the socket `fd` (connected to the server). The calling thread
// gets an alternate signal stack. Later calls change nothing.
void install_crash_handler(int fd);

// Gives the calling thread an alternate signal stack of its own (threads the program
// starts may call this so a stack overflow in them is reported too).
void add_alternate_stack();

}  // namespace velquor::crash_report
