/*
 * Gives the tests directories that remove themselves, access to the files in them, and child
 * processes whose output, errors and end are caught. Paths travel as strings, in UTF-8 on Windows,
 * and NativePath and PathText convert them where the file system is called. RunChild has a Windows
 * and a POSIX body with the same course: start the program in the given directory, collect its
 * output until the pipe closes, then wait for its end. DemoprepBinary copies the built program
 * once into a scratch directory of its own, and the POSIX RunChild recognises the program by that
 * path to put the emulator before it. The remaining functions tell a test what it runs under and
 * when entries last changed.
 */
#include "support/scratch.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/emulation.h"

namespace demoprep {

namespace fs = std::filesystem;

fs::path NativePath(const std::string& path) {
#if defined(_WIN32)
  // A path made from plain char would be read in the system's code page here; char8_t marks the
  // bytes as UTF-8.
  return fs::path(std::u8string(path.begin(), path.end()));
#else
  return fs::path(path);
#endif
}

std::string PathText(const fs::path& path) {
#if defined(_WIN32)
  // The reverse of NativePath: the UTF-8 units are copied byte for byte into a plain string.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

ScratchDir::ScratchDir() : ScratchDir(PathText(fs::temp_directory_path())) {}

#if defined(_WIN32)
ScratchDir::ScratchDir(const std::string& parent) {
  // No mkdtemp: the process number and a count make the name, and an
  // existing directory of that name is passed over.
  static std::atomic<unsigned> made{0};
  const fs::path base = NativePath(parent);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // In process 4711 the first name tried is demoprep-4711-0, the next demoprep-4711-1. The count
    // is shared by all scratch directories of the process and is atomic, so two threads do not get
    // the same number.
    const fs::path candidate =
        base / ("demoprep-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(made++));
    std::error_code error;
    // An existing directory gives false without an error, and a failure gives false too; both lead
    // to the next number, for at most 100 tries.
    if (fs::create_directory(candidate, error)) {
      path_ = PathText(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
  // A destructor must not throw, so errors are collected here and dropped; what cannot be removed
  // stays behind.
  std::error_code ignored;
  // Read-only entries must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(NativePath(path_), ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add,
                    ignored);
  }
  fs::remove_all(NativePath(path_), ignored);
}
#else
ScratchDir::ScratchDir(const std::string& parent) {
  // mkdtemp writes the name it chose over the six X, so the pattern must be a string that can be
  // changed, and it holds the path afterwards.
  std::string pattern = (fs::path(parent) / "demoprep-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  // mkdtemp makes the directory for its owner alone. The chmod below opens it to everyone, so that
  // a child run as another user can work in it, and unlike a mode given at creation it is not cut
  // by the umask.
  path_ = pattern;
  ::chmod(path_.c_str(), 0777);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Read-only entries and directories must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // chmod follows links, so without this test it would change the target, which may lie outside
    // the directory. A directory gets its new mode here before the iterator's next step enters it.
    if (!it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0777);
  }
  ::chmod(path_.c_str(), 0777);
  fs::remove_all(path_, ignored);
}
#endif

void ScratchDir::Write(const std::string& name,
                       const std::string& bytes) const {
  // Binary mode keeps the bytes as given; in text mode Windows would turn "\n" into "\r\n". An
  // existing file is emptied first.
  std::ofstream out(NativePath(PathOf(name)),
                    std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

std::optional<std::string> ScratchDir::Read(const std::string& name) const {
  std::error_code error;
  // Gives nothing for a missing entry, a directory or a special file such as a FIFO, where opening
  // could block. A link to a regular file passes, as the test follows links, and an empty file
  // gives an empty string.
  if (!fs::is_regular_file(NativePath(PathOf(name)), error)) {
    return std::nullopt;
  }
  std::ifstream in(NativePath(PathOf(name)), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ScratchDir::Exists(const std::string& name) const {
  std::error_code error;
  // symlink_status does not follow a link, so a link whose target is gone still exists here.
  return fs::exists(fs::symlink_status(NativePath(PathOf(name)), error));
}

std::map<std::string, std::string> ScratchDir::Snapshot() const {
  std::map<std::string, std::string> entries;
  // Lists the directory's own entries and does not go down into subdirectories.
  for (const auto& entry : fs::directory_iterator(NativePath(path_))) {
    std::string name = PathText(entry.path().filename());
    std::error_code error;
    // Links are asked for first, because is_directory follows them: a link to a directory would
    // otherwise be shown as "<dir>".
    if (entry.is_symlink(error)) {
      entries[name] = "<link " + fs::read_symlink(entry.path()).string() + ">";
    } else if (entry.is_directory(error)) {
      entries[name] = "<dir>";
    } else {
      entries[name] = Read(name).value_or("<unreadable>");
    }
  }
  return entries;
}

// Works on the write bits of owner, group and others together: 0644 becomes 0444, and going back
// gives 0666, not the 0644 it started from. Throws when the permissions cannot be changed.
void MakeReadOnly(const std::string& path, bool readOnly) {
  fs::permissions(
      NativePath(path),
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      readOnly ? fs::perm_options::remove : fs::perm_options::add);
}

#if defined(_WIN32)
namespace {

// A command line word as the C runtime of the child splits it back: in
// quotes, with quotes and the backslashes before them escaped.
std::wstring Quoted(const std::string& word) {
  std::wstring wide = NativePath(word).wstring();
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : wide) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote. One backslash and a quote become three
    // backslashes and a quote, while the one in C:\dir stays single.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

// Everything the pipe holds until its writers close it.
std::string ReadToEnd(HANDLE pipe) {
  std::string bytes;
  char block[4096];
  DWORD got = 0;
  // The read fails once the last handle on the write end is closed. RunChild must therefore close
  // its own copies after the start, or this would wait forever.
  while (::ReadFile(pipe, block, sizeof block, &got, nullptr) && got > 0) {
    bytes.append(block, got);
  }
  return bytes;
}

}  // namespace

ChildResult RunChild(const std::string& program, const std::string& directory,
                     const ChildOptions& options) {
  // Such an option is refused rather than ignored, so that a test relying on it cannot pass
  // without its effect.
  if (options.unprivileged || options.user || options.fileModeMask ||
      options.fileSizeLimit || options.addressSpaceLimit ||
      options.stackLimit || options.openFileLimit ||
      !options.launcher.empty()) {
    throw std::invalid_argument("a child option that Windows has not");
  }
  std::wstring command = Quoted(program);
  for (const std::string& argument : options.arguments) {
    command += L" " + Quoted(argument);
  }
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE readEnd;
  HANDLE writeEnd;
  // Both ends are made inheritable, and the read end is then taken back, so that the child
  // inherits just the end it writes to.
  if (!::CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE errorsRead;
  HANDLE errorsWrite;
  if (!::CreatePipe(&errorsRead, &errorsWrite, &inherited, 0)) {
    ::CloseHandle(readEnd);
    ::CloseHandle(writeEnd);
    throw std::runtime_error("CreatePipe failed");
  }
  ::SetHandleInformation(errorsRead, HANDLE_FLAG_INHERIT, 0);
  // Standard input is at its end from the start, so a child that reads it does not wait for keys.
  HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherited,
                              OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = options.outputClosed ? nullptr : writeEnd;
  startup.hStdError = errorsWrite;
  PROCESS_INFORMATION child{};
  const std::wstring where = NativePath(directory).wstring();
  // Wine now and then fails to start a process that it starts the next
  // time. The program has not run then, so trying again hides nothing of it.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(100);
    // The child inherits the handles marked for it and is detached, so it does not share the
    // test's console. There are at most five tries, 100 milliseconds apart.
    started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                               DETACHED_PROCESS, nullptr, where.c_str(),
                               &startup, &child);
    // Read at once, before later calls can replace it; the message below reports the last try's
    // error.
    if (!started) error = ::GetLastError();
  }
  ::CloseHandle(writeEnd);
  ::CloseHandle(errorsWrite);
  if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
  if (!started) {
    ::CloseHandle(readEnd);
    ::CloseHandle(errorsRead);
    throw std::runtime_error("CreateProcessW failed for " + program +
                             " with error " + std::to_string(error));
  }
  ChildResult result;
  // Standard error is read beside standard output, so that neither pipe
  // fills while the other is read.
  std::thread errors([&] { result.standardError = ReadToEnd(errorsRead); });
  result.standardOutput = ReadToEnd(readEnd);
  // The thread writes into `result` and reads from errorsRead, so it must be done before the
  // handle is closed and the result returned.
  errors.join();
  ::CloseHandle(readEnd);
  ::CloseHandle(errorsRead);
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(child.hProcess, &status);
  // Statuses above 0x7FFFFFFF turn negative: 0xC0000005 is reported as -1073741819.
  result.exitStatus = static_cast<int>(status);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return result;
}
#else
// The user "nobody" as the system knows it, or 65534 where there is no such entry.
uid_t UnprivilegedUid() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}

gid_t UnprivilegedGid() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_gid : 65534;
}

ChildResult RunChild(const std::string& program, const std::string& directory,
                     const ChildOptions& options) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> words = options.launcher;
  // The built program runs behind the emulator in a cross build.
  if (UnderEmulation() && program == DemoprepBinary()) {
    const std::vector<std::string> emulator = EmulatorWords(program);
    words.insert(words.end(), emulator.begin(), emulator.end());
  }
  // The words end up as launcher, emulator, program, arguments, so a launcher such as strace wraps
  // the emulator too.
  words.push_back(program);
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `words`, which must not change from here to the exec.
  // The null added after them ends the list for execvp.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<gid_t> groups;
  if (options.user) {
    groups.assign(options.user->groups.begin(), options.user->groups.end());
  }
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  // Standard error goes to a file, read once the child is gone: two pipes
  // read one after the other could each wait for the other.
  std::FILE* errors = std::tmpfile();
  if (errors == nullptr) throw std::runtime_error("tmpfile failed");
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // From here to the exec the child reports its own failures by exit status: 125 for the
  // directory, 126 for the change of user, 127 for the exec. It leaves through _exit, so that the
  // test's exit handlers and buffered output are not run a second time.
  if (child == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    // If the test itself had no descriptor 0, open returns 0, and that one must stay open.
    if (null > 0) ::close(null);
    ::dup2(out[1], 1);
    ::dup2(::fileno(errors), 2);
    ::close(out[0]);
    ::close(out[1]);
    if (options.outputClosed) ::close(1);
    ::signal(SIGXFSZ, SIG_DFL);
    if (options.fileSizeLimit) {
      // Soft and hard limit are both set, so an unprivileged program cannot raise it again. An
      // ignored signal stays ignored across an exec, so SIGXFSZ is put back to its default above
      // and a write past the limit ends the program with it.
      rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit),
                   static_cast<rlim_t>(*options.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Only root can change to another user, so a test that runs without root keeps its own
    // identity here.
    if (options.unprivileged && ::geteuid() == 0) {
      ::setgroups(0, nullptr);
      if (::setgid(UnprivilegedGid()) != 0 ||
          ::setuid(UnprivilegedUid()) != 0) {
        ::_exit(126);
      }
    }
    if (options.user) {
      // Groups first, then the group, then the user: once the user has changed from root, the
      // right to change the others is gone.
      if (::setgroups(groups.size(), groups.data()) != 0 ||
          ::setgid(options.user->gid) != 0 ||
          ::setuid(options.user->uid) != 0) {
        ::_exit(126);
      }
    }
    if (options.fileModeMask) ::umask(*options.fileModeMask);
    if (options.openFileLimit) {
      ::close_range(3, ~0U, 0);
      // The limit bounds the descriptor's number, and all from 3 up were closed just above. With a
      // limit of 4 the program has 0, 1 and 2 and can open one more, number 3.
      rlimit limit{static_cast<rlim_t>(*options.openFileLimit),
                   static_cast<rlim_t>(*options.openFileLimit)};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Done after the change of user, so the directory is entered with that user's rights.
    if (::chdir(directory.c_str()) != 0) ::_exit(125);
    // The stack the program is started with (`ulimit -s`).
    if (options.stackLimit) {
      rlimit limit{static_cast<rlim_t>(*options.stackLimit),
                   static_cast<rlim_t>(*options.stackLimit)};
      ::setrlimit(RLIMIT_STACK, &limit);
    }
    // Last, so that nothing the child still does here runs out of memory.
    if (options.addressSpaceLimit) {
      rlimit limit{static_cast<rlim_t>(*options.addressSpaceLimit),
                   static_cast<rlim_t>(*options.addressSpaceLimit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ChildResult result;
  char block[4096];
  ssize_t got;
  // A read of 0 is the end: the child and whatever it started have closed their copies of the
  // write end. A read broken off by a signal is tried again.
  while ((got = ::read(out[0], block, sizeof block)) > 0 ||
         (got < 0 && errno == EINTR)) {
    if (got > 0)
      result.standardOutput.append(block, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child either exits or is killed by a signal, so one of the two fields is set and the other
  // keeps its initial value.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.standardError = TakeContents(errors);
  return result;
}
#endif

std::string TakeContents(std::FILE* file) {
  // The child wrote through a copy of this descriptor, which shares its position, so reading must
  // go back to the start. The file is closed at the end, and a file from tmpfile is deleted with
  // that.
  std::rewind(file);
  std::string text;
  // `c` is an int so that the byte 0xFF is not taken for EOF.
  for (int c; (c = std::fgetc(file)) != EOF;)
    text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

bool StraceWorks() {
#if defined(_WIN32)
  return false;
#else
  // Tried out once per process by tracing a real program, as strace may be installed and still not
  // be allowed to trace. If it is not there, the exec fails and the status 127 gives false too.
  static const bool works = [] {
    ScratchDir dir;
    ChildOptions traced;
    traced.launcher = {"strace", "-o", "/dev/null"};
    return RunChild("/bin/true", dir.path(), traced).exitStatus == 0;
  }();
  return works;
#endif
}

std::map<std::string, long long> ModificationTimes(const ScratchDir& dir) {
  std::map<std::string, long long> times;
  std::map<std::string, std::string> entries = dir.Snapshot();
  // Adds the directory itself, whose time changes when entries are made, removed or renamed. Only
  // the names of the snapshot are used below.
  entries["."];
  for (const auto& [name, bytes] : entries) {
#if defined(_WIN32)
    std::error_code error;
    // Counted in ticks of the file clock, not in the nanoseconds of the other branch, so times are
    // for comparing with others from the same system.
    const auto time =
        std::filesystem::last_write_time(NativePath(dir.PathOf(name)), error);
    if (!error) times[name] = time.time_since_epoch().count();
#else
    struct stat info;
    if (::lstat(dir.PathOf(name).c_str(), &info) == 0) {
      // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005. lstat takes the time
      // of a link itself, and an entry that is gone by now is left out.
      times[name] = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 +
                    info.st_mtim.tv_nsec;
    }
#endif
  }
  return times;
}

bool UnderSanitizers() {
#if defined(__SANITIZE_ADDRESS__)
  // GCC defines this macro, while Clang answers through __has_feature. That test stands in an #if
  // of its own because a compiler without __has_feature could not parse it. Other sanitizers than
  // the address sanitizer are not asked for.
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

const std::string& DemoprepBinary() {
  // The build tree may sit where others cannot enter; a copy in a folder of
  // our own can be run by anyone.
  static const std::string copy = [] {
    // Static, so the directory and the copy in it last until the process exits. The first call
    // makes the copy; later ones return the same path, which RunChild compares with.
    static ScratchDir folder;
    std::string target =
        folder.PathOf(fs::path(DEMOPREP_BINARY).filename().string());
    fs::copy_file(DEMOPREP_BINARY, NativePath(target),
                  fs::copy_options::overwrite_existing);
    // Sets the mode to 0755 whatever the built file had: all may read and run the copy, and its
    // owner may write it.
    fs::permissions(NativePath(target),
                    fs::perms::owner_all | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    return target;
  }();
  return copy;
}

}  // namespace demoprep
