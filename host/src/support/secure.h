#pragma once
// Buffers for secrets: zeroed before their memory is released.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvinhall {

void secure_wipe(void* data, std::size_t size);
void secure_wipe(std::string& s);

// Wipes the whole capacity, then gives the buffer back.
template <class A>
void secure_wipe(std::vector<std::uint8_t, A>& v) {
  v.resize(v.capacity());
  secure_wipe(v.data(), v.size());
  v.clear();
  v.shrink_to_fit();
}

// Gives `v` room for `capacity` bytes; when its buffer moves, the old one is wiped.
template <class A>
void reserve_wiped(std::vector<std::uint8_t, A>& v, std::size_t capacity) {
  if (capacity <= v.capacity()) return;
  std::vector<std::uint8_t, A> grown;
  grown.reserve(capacity);
  grown.insert(grown.end(), v.begin(), v.end());
  secure_wipe(v);
  v = std::move(grown);
}

// Appends `size` bytes; a full buffer grows to twice what it must hold, the old one wiped.
template <class A>
void append_wiped(std::vector<std::uint8_t, A>& v, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  if (v.size() + size > v.capacity()) reserve_wiped(v, (v.size() + size) * 2);
  v.insert(v.end(), data, data + size);
}

// Owns a byte buffer and wipes it on destruction, move-assignment and clear.
class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(std::size_t size) : bytes_(size) {}
  SecureBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  SecureBytes(SecureBytes&& o) noexcept : bytes_(std::move(o.bytes_)) {}
  SecureBytes& operator=(SecureBytes&& o) noexcept;
  ~SecureBytes() { clear(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  // Grows without leaving an unwiped copy of the old contents behind.
  void append(const std::uint8_t* data, std::size_t size);
  void clear();

 private:
  std::vector<std::uint8_t> bytes_;
};

// Owns a string secret (a hex key, a password) and wipes it on destruction.
class SecureString {
 public:
  SecureString() = default;
  explicit SecureString(std::string s) : s_(std::move(s)) {}
  SecureString(const SecureString&) = delete;
  SecureString& operator=(const SecureString&) = delete;
  SecureString(SecureString&& o) noexcept : s_(std::move(o.s_)) {}
  SecureString& operator=(SecureString&& o) noexcept;
  ~SecureString() { secure_wipe(s_); }

  const std::string& str() const { return s_; }
  std::string& str() { return s_; }

 private:
  std::string s_;
};

}  // namespace corvinhall
