// The least a durable first run in the sample demonstration has to do, as a
// process of its own for bench/whole-run.sh to time beside demoprep: the new
// 290-byte ZIZI.BAT written to a temporary file in the directory, flushed,
// renamed over ZIZI.BAT and the directory flushed, then the 8-byte header
// written at the start of ZIZI.ZOR and that file flushed; each file's new
// bytes are then read back through a descriptor opened after its flush, as a
// run that answers for its bytes reads them back. Nothing else a run
// does is here: no file is looked for or read, the screen is left alone, and
// the bytes written are placeholders of the right length. Start it in a fresh
// copy of examples/sample-demo; it changes ZIZI.BAT and ZIZI.ZOR there.
//
//   cc -O2 -o durable_floor bench/durable_floor.c
//
// Exits 0 when every call succeeded and every byte read back, 1 with a line
// on standard error naming the first that did not. The descriptors are left
// for the exit to close: once fsync has succeeded a close has nothing left to
// report, and the floor makes no call it can do without.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { kScriptLength = 290, kHeaderLength = 8 };

// A fixed name: each run gets a fresh directory, and O_EXCL makes a leftover
// from a killed run an error rather than a file written through.
static const char kTemporary[] = ".ZIZI.BAT.floor";

static void Fail(const char* what) {
  fprintf(stderr, "durable_floor: %s: %s\n", what, strerror(errno));
  exit(1);
}

// A regular file takes a write this small whole or reports why not; a short
// count is still a failure, with the reason the system gave for none.
static void WriteWhole(ssize_t written, size_t length, const char* what) {
  if (written < 0) Fail(what);
  if ((size_t)written != length) {
    fprintf(stderr, "durable_floor: %s: wrote %zd of %zu bytes\n", what,
            written, length);
    exit(1);
  }
}

// Reads `length` bytes at the start of `name` through a new descriptor and
// compares them with `bytes`.
static void ReadBack(const char* name, const char* bytes, size_t length) {
  char back[kScriptLength];
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(name);
  if (pread(fd, back, length, 0) != (ssize_t)length ||
      memcmp(back, bytes, length) != 0) {
    fprintf(stderr, "durable_floor: %s: the bytes did not read back\n", name);
    exit(1);
  }
}

int main(void) {
  char script[kScriptLength];
  memset(script, 'x', sizeof script);
  char header[kHeaderLength];
  memset(header, 'h', sizeof header);

  int temporary =
      open(kTemporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (temporary < 0) Fail("open .ZIZI.BAT.floor");
  WriteWhole(write(temporary, script, sizeof script), sizeof script,
             "write .ZIZI.BAT.floor");
  if (fsync(temporary) != 0) Fail("fsync .ZIZI.BAT.floor");
  if (rename(kTemporary, "ZIZI.BAT") != 0) Fail("rename to ZIZI.BAT");

  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) Fail("open .");
  if (fsync(directory) != 0) Fail("fsync .");
  ReadBack("ZIZI.BAT", script, sizeof script);

  int workspace = open("ZIZI.ZOR", O_RDWR | O_CLOEXEC);
  if (workspace < 0) Fail("open ZIZI.ZOR");
  WriteWhole(pwrite(workspace, header, sizeof header, 0), sizeof header,
             "pwrite ZIZI.ZOR");
  if (fsync(workspace) != 0) Fail("fsync ZIZI.ZOR");
  ReadBack("ZIZI.ZOR", header, sizeof header);
  return 0;
}
