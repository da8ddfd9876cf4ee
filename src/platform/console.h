// The terminal, as a command-line program meets it.
#ifndef DRELMAR_PLATFORM_CONSOLE_H_
#define DRELMAR_PLATFORM_CONSOLE_H_

namespace drelmar {

// Whether the standard output is a terminal (a console on Windows), where a
// person reads it, rather than a file or a pipe that a program reads.
bool StandardOutputIsTerminal();

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_CONSOLE_H_
