#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

namespace lidward {

// A byte buffer of fixed size whose storage is not zeroed first, for writers that fill every
// byte (a 6 MB screenshot would otherwise be written twice).
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(size_t size) : data_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}

  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: reads like a string on purpose

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

}  // namespace lidward
