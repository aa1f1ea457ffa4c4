/*
 * Charges a pooled string's bytes to its StringSpace when it is built and refunds them once, on
 * destruction or reassignment; a move hands the charge over with the bytes.
 */
#include "services/byte_string.h"

#include <utility>

#include "services/failure.h"

namespace demoprep {

void StringSpace::Reserve(std::size_t bytes) {
  // Subtracting keeps the test from wrapping on a huge request: with 40,000 of 40,960 used, 960
  // fits and 961 raises.
  if (bytes > capacity_ - used_) Raise(kOutOfStringSpace);
  used_ += bytes;
}

void StringSpace::Release(std::size_t bytes) noexcept { used_ -= bytes; }

ByteString::ByteString(std::string_view bytes, StringSpace* space) {
  if (bytes.size() > kMaxLength) Raise(kOutOfStringSpace);
  if (space != nullptr) space->Reserve(bytes.size());
  bytes_.assign(bytes);
  space_ = space;
}

ByteString::ByteString(const ByteString& other)
    : ByteString(other.view(), other.space_) {}

ByteString::ByteString(ByteString&& other) noexcept
    : bytes_(std::move(other.bytes_)), space_(other.space_) {
  other.bytes_.clear();
  other.space_ = nullptr;
}

ByteString& ByteString::operator=(const ByteString& other) {
  // The copy is charged before the old bytes are refunded, so a refusal leaves this string
  // unchanged, but the pool must briefly hold both.
  if (this != &other) *this = ByteString(other);
  return *this;
}

ByteString& ByteString::operator=(ByteString&& other) noexcept {
  if (this != &other) {
    ReturnRoom();
    bytes_ = std::move(other.bytes_);
    space_ = other.space_;
    other.bytes_.clear();
    other.space_ = nullptr;
  }
  return *this;
}

ByteString::~ByteString() { ReturnRoom(); }

void ByteString::ReturnRoom() noexcept {
  if (space_ != nullptr) space_->Release(bytes_.size());
  bytes_.clear();
  space_ = nullptr;
}

}  // namespace demoprep
