// Test helpers: scratch demonstration directories and running the built
// program in them as a separate process.
#ifndef DEMOPREP_TESTS_SUPPORT_SCRATCH_H_
#define DEMOPREP_TESTS_SUPPORT_SCRATCH_H_

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace demoprep {

// The tests' paths are UTF-8, as the program's are. A path as the system
// takes it: on Windows its UTF-16, whatever the code page; elsewhere its
// bytes as they are.
std::filesystem::path NativePath(const std::string& path);
// A path as the tests write it: UTF-8 on Windows, its bytes elsewhere.
std::string PathText(const std::filesystem::path& path);

// A fresh directory under the system's temporary folder, removed with all it
// holds when the object goes. Others may enter it, so that a child dropped to
// an unprivileged user can work there.
class ScratchDir {
 public:
  ScratchDir();
  // The same, made inside `parent` instead (a file system of the test's
  // own, say).
  explicit ScratchDir(const std::string& parent);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const {
    return path_ + "/" + name;
  }

  void Write(const std::string& name, const std::string& bytes) const;
  // The file's bytes, or nullopt when there is no such file.
  std::optional<std::string> Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Every entry of the directory with its bytes ("<dir>" for a directory).
  std::map<std::string, std::string> Snapshot() const;

 private:
  std::string path_;
};

// A user the child runs as: its ids and its supplementary groups.
struct ChildUser {
  unsigned uid = 0;
  unsigned gid = 0;
  std::vector<unsigned> groups;
};

// The child starts as a user's shell leaves it: SIGXFSZ at its default,
// which kills a process that writes past the file size limit unless the
// process ignores the signal itself. On Windows only `arguments` and
// `outputClosed` have a meaning; RunChild refuses the rest.
struct ChildOptions {
  bool unprivileged = false;              // run as nobody when started as root
  std::optional<unsigned> fileModeMask;   // the umask, when not inherited
  std::optional<long> fileSizeLimit;      // RLIMIT_FSIZE, in bytes
  std::optional<long> addressSpaceLimit;  // RLIMIT_AS, in bytes
  std::optional<long> stackLimit;         // RLIMIT_STACK, in bytes
  // RLIMIT_NOFILE (`ulimit -n`). The child then starts with standard input,
  // output and error alone open, as from a shell, so that the limit counts
  // only what the program opens.
  std::optional<long> openFileLimit;
  std::vector<std::string> arguments;  // after the program's name
  // Standard output closed at the start (`>&-`); on Windows, no handle.
  bool outputClosed = false;
  // Started as `launcher... program arguments...` (strace and its options,
  // say), the limits applying to the launcher too.
  std::vector<std::string> launcher;
  // Run as this user, which needs the tests to run as root; the child does
  // not start when the system refuses the change (exit status 126).
  std::optional<ChildUser> user;
};

struct ChildResult {
  int exitStatus = -1;  // -1 when the child did not exit normally
  int signal = 0;       // the signal that ended it, 0 when it exited
  std::string standardOutput;
  std::string standardError;
};

// Runs `program` with `options.arguments` in `directory` in a new session (no
// controlling terminal) with standard input from /dev/null and standard output
// and error captured. On Windows: with no console, standard input from NUL.
ChildResult RunChild(const std::string& program, const std::string& directory,
                     const ChildOptions& options = {});

// True when the tests and the program were built with the sanitizers: their
// leak check cannot run under a tracer, and they need more address space
// than a tight limit leaves.
bool UnderSanitizers();

// Everything in `file` from its first byte; the file is closed.
std::string TakeContents(std::FILE* file);

// Whether a child can be started under strace here: it is installed and the
// machine lets it trace. Never on Windows.
bool StraceWorks();

// The modification time of every entry and of the directory itself ("."),
// which a file made and removed again would date anew; a link's own time on
// POSIX. In the host's own unit, for comparing one moment with another.
std::map<std::string, long long> ModificationTimes(const ScratchDir& dir);

// The built demoprep, copied where an unprivileged user can run it.
const std::string& DemoprepBinary();

// Takes the write permission from a file, or gives it back: on Windows its
// read-only attribute.
void MakeReadOnly(const std::string& path, bool readOnly = true);

#if !defined(_WIN32)
// The uid and gid that an unprivileged child runs as.
uid_t UnprivilegedUid();
gid_t UnprivilegedGid();
#endif

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_SCRATCH_H_
