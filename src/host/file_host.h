// FileHost: the files of the machine, as the file slots use them.
//
// The services above it run against a real host (the POSIX or the Windows
// one), a test fake that injects faults, or the dry run's host, which
// changes nothing. The host only reports what happened; turning a refusal
// into a Failure is the business of the services, because the right failure
// depends on what they were trying to do.
//
// File names are the program's plain names ("DEMO.ZOR"), resolved by the host
// against its directory. A handle is the business of whoever opened it (or
// committed the replacement that gave it): that one passes it to Close. The
// host keeps what stands behind each handle in its table, and closes what is
// still open there when it goes, ignoring a failed close: nothing is left to
// tell of it. A Replacement is owned by whoever began it.
#ifndef DEMOPREP_HOST_FILE_HOST_H_
#define DEMOPREP_HOST_FILE_HOST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
  kDeviceFull,         // what was written has no room on the device (Flush)
  kWriteFault,         // the device failed while writing
  kDeviceError,        // the device failed otherwise
  kDeviceUnavailable,  // no such device
  kNotReady,           // the device holds no medium
  kUnknownMedium,      // the medium is not one the host can use
  kOther,              // any other refusal
  kNoLongerEmpty,      // a commit refused because the file it was to replace
                       // was written, or another put under its name,
                       // meanwhile
};

enum class Access { kRead, kReadWrite, kWrite };

// An open file, as the host knows it: a descriptor on one system, a number
// of the host's own on another. Only the host that handed it out looks
// inside.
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

// A replacement begun by FileHost::BeginReplacement. It owns its temporary
// file: the caller writes the new content, flushes it and commits; a
// replacement destroyed without a commit removes its temporary, whatever
// ended the write.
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
  // FileHost::Close. An error with no handle is a commit refused: nothing
  // changed, and the file can still be written where it is. An error with a
  // handle is a directory that could not be flushed after the new file took
  // the old one's place: the new content is under the name, but its entry
  // is not known to be on the device, and a run that ends with status 0
  // promises that it is, so the caller cuts the new file back to empty, as
  // the file was found, and fails the run (a file system that cannot flush a
  // directory at all is no such error: it keeps entries as it keeps them,
  // and there is nothing more to ask). Just before it, the file being replaced
  // is looked at again through the caller's handle: written meanwhile, or with
  // another file put under its name, the commit is refused with kNoLongerEmpty
  // and the name is left as the other process left it; given another name,
  // owner, group or mode, it is refused otherwise and written in place.
  virtual Opened Commit() = 0;
  // The system's own words for the last call of this replacement that was
  // refused or stopped short, or empty where the host keeps none.
  virtual std::string RefusalReason() { return {}; }
};

// `count` bytes at `offset`, fewer only at the end of the file, through
// `readSome(offset, into, count)`, a read that moves some of them: the loop of
// every whole read.
template <typename ReadSome>
Transferred ReadWhole(std::int64_t offset, char* into, std::size_t count,
                      ReadSome readSome) {
  std::size_t done = 0;
  while (done < count) {
    const Transferred got = readSome(offset + static_cast<std::int64_t>(done),
                                     into + done, count - done);
    done += got.count;
    if (got.error != HostError::kNone) return {got.error, done};
    if (got.count == 0) break;  // the end of the file
  }
  return {HostError::kNone, done};
}

class FileHost {
 public:
  virtual ~FileHost() = default;

  // Open never creates or truncates; Create makes a missing file with
  // length 0 and keeps no handle.
  virtual Opened Open(std::string_view name, Access access) = 0;
  virtual HostError Create(std::string_view name) = 0;
  virtual Identified Identify(std::string_view name) = 0;
  virtual HostError Close(HostHandle handle) = 0;
  // Reads `count` bytes, fewer only at the end of the file: ReadSomeAtOffset
  // until they are there, the end is met or a read is refused, so that every
  // host, and every host that stands for another, reads the same way.
  Transferred ReadAtOffset(HostHandle handle, std::int64_t offset, char* into,
                           std::size_t count);
  // Like ReadAtOffset, but content with fewer bytes than asked: it stops after
  // the first transfer that moved any. For a stream that reads ahead in blocks,
  // where waiting for a whole block would only cost a call at the end.
  virtual Transferred ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                                       char* into, std::size_t count) = 0;
  // Like ReadAtOffset, through a handle of its own on the file that `handle`
  // holds (found again under `name` where the system cannot reopen a handle
  // itself), opened for this read and closed after it: the bytes a new open
  // is given, never those a driver keeps for `handle` alone. A driver that
  // drops a write made through a handle it had read from, and a write that
  // never reached the device, are found so.
  virtual Transferred ReadAnewAtOffset(std::string_view name, HostHandle handle,
                                       std::int64_t offset, char* into,
                                       std::size_t count) = 0;
  // Offsets count from 0, the first byte of the file.
  virtual Transferred WriteAtOffset(HostHandle handle, std::int64_t offset,
                                    const char* from, std::size_t count) = 0;
  // Cuts the file to `length` bytes; used only to take back a failed write.
  virtual HostError Truncate(HostHandle handle, std::int64_t length) = 0;
  // Waits until what was written through the handle is on the device.
  // A device that turns out to be full says kDeviceFull.
  virtual HostError Flush(HostHandle handle) = 0;

  // Replacing a file's whole content, so that its name shows the old content
  // or the new one and never a part. BeginReplacement makes an empty
  // temporary beside the file that `original` holds open under `name`
  // (`identity` is the file's, as Open told it), made to be the same file to
  // every reader: on POSIX the owner, group, mode, access control list and
  // every other extended attribute; on Windows what ReplaceFileW carries
  // over (the access control list, attributes, named streams, short name and
  // creation time), the owner being one the new file already has. The rule
  // is the file's own: one that
  // Create made in this run carries nothing of the user's yet; one found is
  // replaced only where the host sees and can give all it carries (see each
  // host's replacement for what that is). It gives nullptr when the host
  // cannot make that so, or when the file can only be written where it is (a
  // symbolic link, a file with more than one name, a mount point, a
  // directory that lets no entry be replaced, a file no longer under that
  // name); the caller then writes the file in place.
  virtual std::unique_ptr<Replacement> BeginReplacement(
      std::string_view name, HostHandle original, FileIdentity identity) = 0;

  // The system's own words for the last call this host refused, or took
  // short ("No space left on device"), or empty where the host keeps none.
  // Only meaningful right after that call: a later one may change it.
  virtual std::string RefusalReason() { return {}; }
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_FILE_HOST_H_
