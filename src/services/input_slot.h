// InputSlot: a file read as a stream of bytes that ends at the file's end or
// at its first 0x1A byte.
//
// The slot reads ahead in blocks of kBlock bytes and owns the block it holds
// and the offset of the next one. The 0x1A byte is never delivered and stays
// in place, so every later read meets the end too.
#ifndef DEMOPREP_SERVICES_INPUT_SLOT_H_
#define DEMOPREP_SERVICES_INPUT_SLOT_H_

#include <string>

#include "services/slot_entry.h"

namespace demoprep {

class InputSlot : public SlotEntry {
 public:
  static constexpr std::size_t kBlock = 512;

  using SlotEntry::SlotEntry;

  // Exactly `count` bytes of the stream; meeting its end first is failure 62
  // "Input past end", and the bytes met on the way are gone.
  ByteString Read(std::int16_t count) override;

 private:
  // Takes the next byte into `byte`; false at the end of the stream.
  bool NextByte(char* byte);

  std::int64_t nextBlock_ = 0;  // the file offset of the next block
  std::string block_;           // bytes fetched and not yet delivered
  std::size_t blockNext_ = 0;
};

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_INPUT_SLOT_H_
