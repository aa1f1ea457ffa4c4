// WindowsHost: the Host of a Windows machine, for the native console build.
//
// It owns one each of the parts that answer the program: the directory the
// names are resolved against (WindowsDirectory), the open files
// (WindowsFiles), their probes (WindowsProbes) and the console
// (WindowsConsole); the files and the probes use the directory, which is
// made first and goes last. What acts on the whole process is in
// windows_process.h, and the console's hand-back at a console event in
// windows_console_hand_back.h.
#ifndef DEMOPREP_HOST_WINDOWS_HOST_H_
#define DEMOPREP_HOST_WINDOWS_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/windows_console.h"
#include "host/windows_directory.h"
#include "host/windows_files.h"
#include "host/windows_probes.h"
#include "host/windows_process.h"

namespace demoprep {

class WindowsHost : public Host {
 public:
  // Works in the current directory, as the program's host.
  WindowsHost() = default;
  // Works in `directory`; throws std::runtime_error when it is not one.
  explicit WindowsHost(const std::string& directory) : directory_(directory) {}
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  FileHost& files() { return files_; }
  FileProbes& probes() { return probes_; }
  ConsoleHost& console() { return console_; }

  // The program's start and end, as main.cc names them.
  static void PrepareProcess(bool exactOutput = true) {
    windows_process::PrepareProcess(exactOutput);
  }
  static std::string EnterDirectory(const std::string& directory) {
    return windows_process::EnterDirectory(directory);
  }
  static bool StandardErrorIsTerminal() {
    return windows_process::StandardErrorIsTerminal();
  }
  void HoldConsoleIfAlone(int status, unsigned long (*processes)() =
                                          windows_process::ConsoleProcesses) {
    console_.HoldConsoleIfAlone(status, processes);
  }

  // Host, each call passed on to the part that answers it, until every
  // user asks the parts themselves.
  Opened Open(std::string_view name, Access access) override {
    return files_.Open(name, access);
  }
  HostError Create(std::string_view name) override {
    return files_.Create(name);
  }
  Identified Identify(std::string_view name) override {
    return files_.Identify(name);
  }
  HostError Close(HostHandle handle) override { return files_.Close(handle); }
  Transferred ReadAtOffset(HostHandle handle, std::int64_t offset, char* into,
                           std::size_t count) override {
    return files_.ReadAtOffset(handle, offset, into, count);
  }
  Transferred ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                               char* into, std::size_t count) override {
    return files_.ReadSomeAtOffset(handle, offset, into, count);
  }
  Transferred WriteAtOffset(HostHandle handle, std::int64_t offset,
                            const char* from, std::size_t count) override {
    return files_.WriteAtOffset(handle, offset, from, count);
  }
  HostError Truncate(HostHandle handle, std::int64_t length) override {
    return files_.Truncate(handle, length);
  }
  HostError Flush(HostHandle handle) override { return files_.Flush(handle); }
  std::unique_ptr<Replacement> BeginReplacement(
      std::string_view name, HostHandle original,
      FileIdentity identity) override {
    return files_.BeginReplacement(name, original, identity);
  }
  Probed ProbeOpen(std::string_view name, Access access) override {
    return probes_.ProbeOpen(name, access);
  }
  Probed ProbeCreate(std::string_view name) override {
    return probes_.ProbeCreate(name);
  }
  Probed ProbeReplacement(std::string_view name, HostHandle original,
                          FileIdentity identity) override {
    return probes_.ProbeReplacement(name, original, identity);
  }
  Room ProbeWrite(std::int64_t offset, std::size_t count,
                  std::int64_t length) override {
    return probes_.ProbeWrite(offset, count, length);
  }
  bool StandardOutputIsTerminal() override {
    return console_.StandardOutputIsTerminal();
  }
  bool StandardInputIsTerminal() override {
    return console_.StandardInputIsTerminal();
  }
  ScreenSize ScreenGeometry() override { return console_.ScreenGeometry(); }
  void DrawScreen(const ScreenUpdate& update) override {
    console_.DrawScreen(update);
  }
  void WriteStandardOutput(std::string_view bytes) override {
    console_.WriteStandardOutput(bytes);
  }
  void WaitForKey() override { console_.WaitForKey(); }
  void Pause(int milliseconds) override { console_.Pause(milliseconds); }
  void StartTone(int hertz, int milliseconds) override {
    console_.StartTone(hertz, milliseconds);
  }
  void StopTone() override { console_.StopTone(); }
  // End of the calls passed on.

 private:
  WindowsDirectory directory_;
  WindowsFiles files_{directory_};
  WindowsProbes probes_{directory_};
  WindowsConsole console_;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_HOST_H_
