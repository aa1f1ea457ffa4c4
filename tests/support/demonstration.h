// Demonstration directories for the tests that run the program: the files a
// run looks for, with bytes that show a mix-up, what a completed run makes of
// them, and laying them out in a scratch directory.
//
// Each workspace begins with an eight-byte header that holds a 0x00 byte (a
// header taken as a C string would be cut short) and differs from the other
// header in more than one byte; the bodies hold 0x1A and 0x00 and differ too,
// so that a header copied short or long, or a body copied with it, shows in
// the files. The launch script runs its workspace twice and ends with the end
// of file marker.
#ifndef DEMOPREP_TESTS_SUPPORT_DEMONSTRATION_H_
#define DEMOPREP_TESTS_SUPPORT_DEMONSTRATION_H_

#include <cstddef>
#include <map>
#include <string>

#include "support/demo_texts.h"
#include "support/scratch.h"

namespace demoprep {

// Every byte of a string literal, 0x00 bytes included, without the
// terminating one.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

inline const std::string kDemoHeader = Bytes("DZ\x01\x02\r\n\x00\x7f");
inline const std::string kZiziHeader = Bytes("DZ\x01\x01\r\n\x00\x10");
inline const std::string kDemoBody = Bytes("\x1a demo workspace \x00\xff");
inline const std::string kZiziBody = Bytes("zizi workspace\x1a\x00 tail");
inline const std::string kDemoZor = kDemoHeader + kDemoBody;
inline const std::string kZiziZor = kZiziHeader + kZiziBody;
// The second workspace with the first one's header: what a run makes of
// kZiziZor, and a second workspace whose header needs no copy.
inline const std::string kCopiedZor = kDemoHeader + kZiziBody;
inline const std::string kRunExe = "MZ placeholder";
inline const std::string kDemoBat =
    "@echo off\r\nrun w=demo p=1\r\nrun w=demo p=2\r\necho " + kClosingMessage +
    "\r\n\x1a";
// What a run makes of kDemoBat.
inline const std::string kZiziBat =
    "@echo off\r\nrun w=zizi p=1\r\nrun w=zizi p=2\r\necho " +
    kMessageReplacement + "\r\n\x1a";

// A launch script with no closing message.
inline const std::string kNoMessage = "run w=demo\r\n";

// The files of a directory by name; "<dir>" and "<link target>" stand for a
// directory and a symbolic link, as ScratchDir::Snapshot gives them.
using Files = std::map<std::string, std::string>;

// A complete first demonstration, the second one not yet prepared:
// DEMO.ZOR, ZIZI.ZOR, RUN.EXE and DEMO.BAT.
Files FreshDemonstration();
// What a completed run leaves of FreshDemonstration(): ZIZI.BAT made and the
// header copied.
Files PreparedDemonstration();

// `files` with the entries of `changes` added or replaced.
Files With(Files files, const Files& changes);
// `files` without the entry `name`.
Files Without(Files files, const std::string& name);

// Writes each file of `files` into `dir`.
void Lay(const ScratchDir& dir, const Files& files);

// `script` filled up to `length` bytes with `fill`. The rewrite of a filled
// script is the rewrite of `script`, filled the same way.
std::string Filled(const std::string& script, std::size_t length, char fill);

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_DEMONSTRATION_H_
