// ByteString and StringSpace: how the program holds bytes in memory.
//
// A ByteString is a value: 0 to 32,767 bytes of any value (0x00, CR, LF and
// 0x1A are ordinary bytes), its length beside it, no terminator. Copies never
// share bytes. Strings read from files are drawn from a StringSpace, a pool
// with a fixed byte budget; a string the pool cannot hold is refused with
// failure 14 "Out of string space". A ByteString made without a pool (the
// program's constant texts) takes no room in any. A string drawn from a pool
// gives its room back when it goes, so the pool must outlive every string
// drawn from it; copies draw from the same pool.
#ifndef DEMOPREP_SERVICES_BYTE_STRING_H_
#define DEMOPREP_SERVICES_BYTE_STRING_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace demoprep {

class StringSpace {
 public:
  // Room for the largest script beside the headers, messages and slot buffers.
  static constexpr std::size_t kDefaultCapacity = std::size_t{40} * 1024;

  explicit StringSpace(std::size_t capacity = kDefaultCapacity)
      : capacity_(capacity) {}
  StringSpace(const StringSpace&) = delete;
  StringSpace& operator=(const StringSpace&) = delete;

  // Takes room for `bytes` more bytes, or raises 14 "Out of string space".
  void Reserve(std::size_t bytes);
  void Release(std::size_t bytes) noexcept;

  std::size_t capacity() const { return capacity_; }
  std::size_t used() const { return used_; }

 private:
  std::size_t capacity_;
  std::size_t used_ = 0;
};

class ByteString {
 public:
  static constexpr std::size_t kMaxLength = 32767;

  ByteString() = default;
  // Copies `bytes`, taking their room from `space` when one is given. Raises
  // 14 "Out of string space" when the pool is full or `bytes` is longer than
  // a ByteString can be.
  explicit ByteString(std::string_view bytes, StringSpace* space = nullptr);
  ByteString(const ByteString& other);
  ByteString(ByteString&& other) noexcept;
  ByteString& operator=(const ByteString& other);
  ByteString& operator=(ByteString&& other) noexcept;
  ~ByteString();

  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string_view view() const { return bytes_; }
  // Byte `index`, 0-based; the caller keeps it below size().
  std::uint8_t at(std::size_t index) const {
    return static_cast<std::uint8_t>(bytes_[index]);
  }
  // Overwrites bytes in place from 0-based `index`, as many of `bytes` as fit
  // before the end; never changes the length.
  void Overwrite(std::size_t index, std::string_view bytes) {
    if (index >= bytes_.size()) return;
    std::memcpy(bytes_.data() + index, bytes.data(),
                std::min(bytes.size(), bytes_.size() - index));
  }

  friend bool operator==(const ByteString& a, const ByteString& b) {
    return a.bytes_ == b.bytes_;
  }

 private:
  // Gives the room the bytes take back to the string space.
  void ReturnRoom() noexcept;

  std::string bytes_;
  StringSpace* space_ = nullptr;
};

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_BYTE_STRING_H_
