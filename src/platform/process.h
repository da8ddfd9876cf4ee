// Starting another program, the user's game, from the monitor: run
// directly (no shell reads its arguments), in the program's own folder,
// detached, so the monitor neither waits for it nor leaves a zombie behind,
// with its standard streams on /dev/null, and holding none of the monitor's
// descriptors (the port 3122 socket, the history file, the bus). And which
// program another process runs, to know a copy of the monitor from a
// stranger.
#ifndef DRELMAR_PLATFORM_PROCESS_H_
#define DRELMAR_PLATFORM_PROCESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drelmar {

// Why a program could not be started: errno, and the program as it was
// found (or as it was named, where it was not found).
struct StartError {
  int code = 0;
  std::string program;
};

// The program that `name` runs: a name with a slash is a path (made
// absolute against the working folder), any other is looked up in PATH as a
// shell would. The file must be a regular file its user may execute.
// Returns the absolute path, or the error: ENOENT when there is no such
// program, EACCES when it may not be run, EISDIR for a folder.
std::optional<std::string> FindProgram(const std::string& name, int* error);

// Starts `argv` (argv[0] names the program, as FindProgram reads it) as a
// process of its own session, with the program's folder as its working
// folder. Returns nothing once the program runs; the error when it could not
// be found or exec failed (reported by the child through a close-on-exec
// pipe). Returns within the time an exec takes: the program is never waited
// for.
std::optional<StartError> StartDetached(const std::vector<std::string>& argv);

// The program file that process `pid` runs, as an absolute path. Nothing
// when there is no such process or its file is not this user's to know. A
// file deleted or replaced since the process started (its package upgraded
// under it) is named by the path it had.
std::optional<std::string> ProgramFileOf(std::uint32_t pid);

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_PROCESS_H_
