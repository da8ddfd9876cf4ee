// A stand-in for the user's game: adds a line to "runs.log" in its working
// folder, writes what it was started with to "ran.txt" there, a line each,
// and leaves. Its arguments;
// "cwd <folder>"; "sid <whether it leads a session of its own>"; and
// "fd <n> <target>" for each descriptor it holds, standard streams
// included. Written to a scratch name and renamed, so a reader never sees
// half of it.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
  char here[PATH_MAX];
  if (getcwd(here, sizeof(here))) text += std::string("cwd ") + here + "\n";
  text += std::string("sid ") + (getsid(0) == getpid() ? "own" : "shared") + "\n";
  if (DIR* fds = opendir("/proc/self/fd")) {
    const int own = dirfd(fds);
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.' || std::stoi(entry->d_name) == own) continue;
      char target[PATH_MAX] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
      text += std::string("fd ") + entry->d_name + " " + (n > 0 ? target : "?") + "\n";
    }
    closedir(fds);
  }
  if (FILE* runs = std::fopen("runs.log", "a")) {
    std::fprintf(runs, "%d\n", static_cast<int>(getpid()));
    std::fclose(runs);
  }
  FILE* out = std::fopen("ran.txt.part", "w");
  if (!out) return 1;
  std::fputs(text.c_str(), out);
  std::fclose(out);
  return std::rename("ran.txt.part", "ran.txt") == 0 ? 0 : 1;
}
