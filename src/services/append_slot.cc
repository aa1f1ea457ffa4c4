/*
 * Test-reads up to the last 128 bytes once, at construction, and discards them: only the read's
 * error matters.
 */
#include "services/append_slot.h"

#include <algorithm>

#include "services/failure.h"

namespace demoprep {

namespace {

constexpr std::int64_t kTail = 128;

}  // namespace

AppendSlot::AppendSlot(FileHost& host, StringSpace& space, const Opened& opened,
                       Access access)
    : SlotEntry(host, space, opened, access) {
  if (opened.length == 0) return;
  // A 300-byte file is read from 172 and a 50-byte one from 0, so the count never exceeds the
  // buffer.
  const std::int64_t tailStart =
      std::max<std::int64_t>(0, opened.length - kTail);
  char tail[kTail];
  Transferred got =
      host_.ReadAtOffset(handle_, tailStart, tail,
                         static_cast<std::size_t>(opened.length - tailStart));
  if (got.error != HostError::kNone) RaiseTransferFailure(got.error);
}

ByteString AppendSlot::Read(std::int16_t) { Raise(kInputPastEnd); }

}  // namespace demoprep
