// Host: everything the program asks of the machine it runs on.
//
// One narrow interface for the file system, the console and the tone, so that
// the services above it can be run against a real host (PosixHost) or a test
// double that injects faults. The host only reports what happened; turning a
// refusal into a Failure is the business of the services, because the right
// failure depends on what they were trying to do.
//
// File names are the program's plain names ("DEMO.ZOR"), resolved by the host
// against its directory. Handles are owned by whoever opened them until they
// are passed to Close.
#ifndef DEMOPREP_HOST_HOST_H_
#define DEMOPREP_HOST_HOST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/screen_update.h"

namespace demoprep {

// Why the host refused a call. kNone means it did what was asked.
enum class HostError {
  kNone,
  kNotFound,           // the file does not exist
  kPathNotFound,       // a directory on the way to it does not exist
  kAccessDenied,       // refused for the access asked (also: it is a directory)
  kSharingConflict,    // refused because of a lock, a sharing conflict or
                       // write protection
  kDirectoryFull,      // a new entry cannot be made in the directory
  kWriteFault,         // the device failed while writing
  kDeviceError,        // the device failed otherwise
  kDeviceUnavailable,  // no such device
  kNotReady,           // the device holds no medium
  kUnknownMedium,      // the medium is not one the host can use
  kOther,              // any other refusal
};

enum class Access { kRead, kReadWrite, kWrite };

// An open file, as the host knows it: a descriptor on one system, a pointer
// on another. Only the host that handed it out looks inside.
enum class HostHandle : std::intptr_t {};
inline constexpr HostHandle kNoHandle{-1};

// A file's identity on the host: two handles on one file have the same one.
struct FileIdentity {
  FileIdentity() = default;
  FileIdentity(std::uint64_t device, std::uint64_t inode)
      : device(device), inode(inode) {}
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct Opened {
  Opened(HostError error = HostError::kNone, HostHandle handle = kNoHandle,
         FileIdentity identity = {}, std::int64_t length = 0)
      : error(error), handle(handle), identity(identity), length(length) {}
  HostError error = HostError::kNone;
  HostHandle handle = kNoHandle;
  FileIdentity identity;
  std::int64_t length = 0;  // the file's length when it was opened
};

struct Identified {
  Identified(HostError error = HostError::kNone, FileIdentity identity = {})
      : error(error), identity(identity) {}
  HostError error = HostError::kNone;
  FileIdentity identity;
};

// A transfer moves all it was asked to unless the end of the file (a read) or
// a full device (a write) stops it early: then `count` is short and `error`
// is kNone. Any other refusal sets `error`; `count` still tells what moved.
struct Transferred {
  HostError error = HostError::kNone;
  std::size_t count = 0;
};

// What a call that would change a file would meet, told without making it.
struct Probed {
  HostError error = HostError::kNone;
  std::string reason;  // the system's own words for the refusal, or empty
  // The entry the name finds, as it is spelt on disk; empty when there is
  // none (a link that points nowhere is an entry).
  std::string entry;
  FileIdentity identity;    // ProbeOpen: the file's, when it would open
  std::int64_t length = 0;  // ProbeOpen: the file's length
  // ProbeOpen: where a symbolic link that points nowhere points, as it is
  // written.
  std::string pointsTo;
};

// How much of a write there would be room for.
struct Room {
  std::size_t fits = 0;  // the bytes the write would move
  std::string reason;    // the system's words for what stops it, or empty
};

struct ScreenSize {
  int rows = 0;  // 0 when the host cannot tell
  int columns = 0;
};

// A replacement begun by Host::BeginReplacement. It owns its temporary file:
// the caller writes the new content, flushes it and commits; a replacement
// destroyed without a commit removes its temporary, whatever ended the write.
class Replacement {
 public:
  virtual ~Replacement() = default;

  // Offsets count from 0, the first byte of the new file.
  virtual Transferred Write(std::int64_t offset, const char* from,
                            std::size_t count) = 0;
  // Waits until what was written is on the device.
  virtual HostError Flush() = 0;
  // Puts the new file in place of the old one, under the name its entry has
  // on disk, and waits until the directory holds it on the device. The
  // handle in the result is the new file's, the caller's to pass to
  // Host::Close. An error with no handle is a commit refused: nothing
  // changed, and the file can still be written where it is. An error with a
  // handle is a directory that could not be flushed after the new file took
  // the old one's place.
  virtual Opened Commit() = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // Files. Open never creates or truncates; Create makes a missing file with
  // length 0 and keeps no handle.
  virtual Opened Open(std::string_view name, Access access) = 0;
  virtual HostError Create(std::string_view name) = 0;
  virtual Identified Identify(std::string_view name) = 0;
  virtual HostError Close(HostHandle handle) = 0;
  virtual Transferred ReadAtOffset(HostHandle handle, std::int64_t offset,
                                   char* into, std::size_t count) = 0;
  // Like ReadAtOffset, but content with fewer bytes than asked: it stops after
  // the first transfer that moved any. For a stream that reads ahead in blocks,
  // where waiting for a whole block would only cost a call at the end.
  virtual Transferred ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                                       char* into, std::size_t count) = 0;
  // Offsets count from 0, the first byte of the file.
  virtual Transferred WriteAtOffset(HostHandle handle, std::int64_t offset,
                                    const char* from, std::size_t count) = 0;
  // Cuts the file to `length` bytes; used only to take back a failed write.
  virtual HostError Truncate(HostHandle handle, std::int64_t length) = 0;
  // Waits until what was written through the handle is on the device.
  // A device that turns out to be full says kDirectoryFull.
  virtual HostError Flush(HostHandle handle) = 0;

  // Replacing a file's whole content, so that its name shows the old content
  // or the new one and never a part. BeginReplacement makes an empty
  // temporary beside the file that `original` holds open under `name`
  // (`identity` is the file's, as Open told it), made
  // to be the same file to every reader: the owner, group, mode, access
  // control list and every other attribute the file carries. It gives
  // nullptr when the host cannot make that so, or when the file can only be
  // written where it is (a symbolic link, a file with more than one name, a
  // mount point, a directory that lets no entry be replaced, a file no
  // longer under that name); the caller then writes the file in place.
  virtual std::unique_ptr<Replacement> BeginReplacement(
      std::string_view name, HostHandle original, FileIdentity identity) = 0;

  // Probes, for a run that only tells what it would do: each says what the
  // call named would meet, from the same lookups and rules as that call, and
  // opens nothing for writing, creates nothing and changes nothing.
  // ProbeOpen: what Open(name, access) would meet.
  virtual Probed ProbeOpen(std::string_view name, Access access) = 0;
  // ProbeCreate: what Create(name) would meet; `entry` is set when there is
  // an entry under the name already, so that Create would make nothing.
  virtual Probed ProbeCreate(std::string_view name) = 0;
  // ProbeReplacement: whether BeginReplacement(name, original, identity)
  // would begin one; `reason` says why not. `original` may be kNoHandle when
  // no real file is held, and then only what needs none is asked; with no
  // `identity` either, it is asked of a file the run would first create
  // under the name.
  virtual Probed ProbeReplacement(std::string_view name, HostHandle original,
                                  FileIdentity identity) = 0;
  // ProbeWrite: how many of `count` bytes a write at `offset` of a file of
  // `length` bytes would move before the file size limit or the free space
  // of the device stops it.
  virtual Room ProbeWrite(std::int64_t offset, std::size_t count,
                          std::int64_t length) = 0;

  // Console. The screen is the terminal the user looks at: standard output
  // when that is a terminal, otherwise the controlling terminal, otherwise
  // nothing. Writes that the host refuses are ignored.
  virtual bool StandardOutputIsTerminal() = 0;
  virtual bool StandardInputIsTerminal() = 0;
  virtual ScreenSize ScreenGeometry() = 0;
  virtual void DrawScreen(const ScreenUpdate& update) = 0;
  virtual void WriteStandardOutput(std::string_view bytes) = 0;
  // Waits for one key press on standard input: typed-ahead keys are discarded
  // first and the key is not echoed; the terminal's modes are put back after.
  virtual void WaitForKey() = 0;
  virtual void Pause(int milliseconds) = 0;

  // Tone: starts without waiting; StopTone silences it at once.
  virtual void StartTone(int hertz, int milliseconds) = 0;
  virtual void StopTone() = 0;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_HOST_H_
