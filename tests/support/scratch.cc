#include "support/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace demoprep {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern =
      (fs::temp_directory_path() / "demoprep-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
  ::chmod(path_.c_str(), 0777);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Read-only entries and directories must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0777);
  }
  ::chmod(path_.c_str(), 0777);
  fs::remove_all(path_, ignored);
}

void ScratchDir::Write(const std::string& name,
                       const std::string& bytes) const {
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

std::optional<std::string> ScratchDir::Read(const std::string& name) const {
  std::error_code error;
  if (!fs::is_regular_file(PathOf(name), error)) return std::nullopt;
  std::ifstream in(PathOf(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ScratchDir::Exists(const std::string& name) const {
  struct stat info;
  return ::lstat(PathOf(name).c_str(), &info) == 0;
}

std::map<std::string, std::string> ScratchDir::Snapshot() const {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(path_)) {
    std::string name = entry.path().filename().string();
    std::error_code error;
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
  words.push_back(program);
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::signal(SIGXFSZ, SIG_DFL);
    if (options.fileSizeLimit) {
      rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit),
                   static_cast<rlim_t>(*options.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.unprivileged && ::geteuid() == 0) {
      ::setgroups(0, nullptr);
      if (::setgid(UnprivilegedGid()) != 0 ||
          ::setuid(UnprivilegedUid()) != 0) {
        ::_exit(126);
      }
    }
    if (::chdir(directory.c_str()) != 0) ::_exit(125);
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
  while ((got = ::read(out[0], block, sizeof block)) > 0 ||
         (got < 0 && errno == EINTR)) {
    if (got > 0)
      result.standardOutput.append(block, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

bool UnderSanitizers() {
#if defined(__SANITIZE_ADDRESS__)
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
    static ScratchDir folder;
    std::string target = folder.PathOf("demoprep");
    fs::copy_file(DEMOPREP_BINARY, target,
                  fs::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return target;
  }();
  return copy;
}

}  // namespace demoprep
