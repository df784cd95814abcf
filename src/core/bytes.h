// Fixed-width unsigned integers loaded from and appended to byte strings in a stated byte order,
// for the binary formats (BLF, PCAP) and the signal codec. Loads read unaligned bytes; the caller
// has checked that they are there.
//
//   load_le16("\x34\x12", 0) -> 0x1234      load_be32("\x00\x00\x01\x02", 0) -> 0x102
//   append_le32(out, 1) appends "\x01\x00\x00\x00"
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kv {

namespace bytes_detail {
template <class T>
T load(const void* p, std::endian order) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if (order != std::endian::native) v = std::byteswap(v);
  return v;
}
template <class T>
void append(std::string& out, T v, std::endian order) {
  if (order != std::endian::native) v = std::byteswap(v);
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}
}  // namespace bytes_detail

inline uint16_t load_le16(const void* p) { return bytes_detail::load<uint16_t>(p, std::endian::little); }
inline uint32_t load_le32(const void* p) { return bytes_detail::load<uint32_t>(p, std::endian::little); }
inline uint64_t load_le64(const void* p) { return bytes_detail::load<uint64_t>(p, std::endian::little); }
inline uint16_t load_be16(const void* p) { return bytes_detail::load<uint16_t>(p, std::endian::big); }
inline uint32_t load_be32(const void* p) { return bytes_detail::load<uint32_t>(p, std::endian::big); }
inline uint64_t load_be64(const void* p) { return bytes_detail::load<uint64_t>(p, std::endian::big); }

// The same at byte offset `at` of `bytes`.
inline uint8_t load_u8(std::string_view bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }
inline uint16_t load_le16(std::string_view bytes, size_t at) { return load_le16(bytes.data() + at); }
inline uint32_t load_le32(std::string_view bytes, size_t at) { return load_le32(bytes.data() + at); }
inline uint64_t load_le64(std::string_view bytes, size_t at) { return load_le64(bytes.data() + at); }
inline uint32_t load_be32(std::string_view bytes, size_t at) { return load_be32(bytes.data() + at); }

inline void append_le16(std::string& out, uint16_t v) { bytes_detail::append(out, v, std::endian::little); }
inline void append_le32(std::string& out, uint32_t v) { bytes_detail::append(out, v, std::endian::little); }
inline void append_le64(std::string& out, uint64_t v) { bytes_detail::append(out, v, std::endian::little); }
inline void append_be32(std::string& out, uint32_t v) { bytes_detail::append(out, v, std::endian::big); }
inline void append_be64(std::string& out, uint64_t v) { bytes_detail::append(out, v, std::endian::big); }

}  // namespace kv
