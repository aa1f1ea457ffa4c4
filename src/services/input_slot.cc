/*
 * Delivers a file's bytes one at a time out of a held block and asks the host for another only
 * once that block is used up.
 */
#include "services/input_slot.h"

#include <string>

#include "services/failure.h"

namespace demoprep {

ByteString InputSlot::Read(std::int16_t count) {
  if (count < 0) Raise(kIllegalFunctionCall);
  if (count == 0) return ByteString();
  const auto wanted = static_cast<std::size_t>(count);
  std::string taken;
  {
    // The inner scope returns this reservation before the result is built with the same space, so
    // the two never overlap.
    Reservation room(space_, wanted);
    taken.reserve(wanted);
    char byte;
    while (taken.size() < wanted) {
      if (!NextByte(&byte)) {
        Raise(kInputPastEnd, "has fewer than " + std::to_string(count) +
                                 " bytes ahead of its end or of a 0x1A byte");
      }
      taken.push_back(byte);
    }
  }
  return ByteString(taken, &space_);
}

bool InputSlot::NextByte(char* byte) {
  if (blockNext_ == block_.size()) {
    char fetched[kBlock];
    Transferred got =
        host_.ReadSomeAtOffset(handle_, nextBlock_, fetched, sizeof fetched);
    if (got.error != HostError::kNone) RaiseTransferFailure(got.error);
    if (got.count == 0) return false;
    block_.assign(fetched, got.count);
    blockNext_ = 0;
    // Advancing by what came rather than by kBlock leaves no gap after a short fetch: 100 bytes
    // from offset 512 make it 612.
    nextBlock_ += static_cast<std::int64_t>(got.count);
  }
  if (block_[blockNext_] == '\x1a') return false;
  *byte = block_[blockNext_++];
  return true;
}

}  // namespace demoprep
