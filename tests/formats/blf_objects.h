// Builders of BLF bytes for the reader's tests: objects, container objects and the file header.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace kv::formats::test::blf {

// Lowest byte first, so le(0x123, 2) gives 23 01. Bytes above n are dropped without notice, and n
// must not exceed 8, since a 64-bit value can't be shifted by 64 or more.
inline std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  return s;
}

// An object with a version-1 (32-byte) or version-2 (40-byte) header.
inline std::string object(uint32_t type, const std::string& body, uint64_t ts = 0,
                          uint32_t flags = 2, uint16_t version = 1) {
  uint16_t hs = version == 2 ? 40 : 32;
  // The length field covers header and body. The fields up to the time stamp make exactly 32
  // bytes; version 2 adds the 8 below.
  std::string o = "LOBJ" + le(hs, 2) + le(version, 2) + le(hs + body.size(), 4) + le(type, 4) +
                  le(flags, 4) + le(0, 4) + le(ts, 8);
  if (version == 2) o += le(0, 8);
  return o + body;
}

// The body is 16 bytes long whatever the data, which is padded or cut to 8. The DLC is written as
// given, so a test can make it disagree with the data.
inline std::string can_body(uint16_t ch, uint32_t id, uint8_t dlc, std::string data,
                            uint8_t flags = 0) {
  data.resize(8, '\0');
  return le(ch, 2) + std::string(1, static_cast<char>(flags)) +
         std::string(1, static_cast<char>(dlc)) + le(id, 4) + data;
}

// 84 bytes: a 20-byte head with the FD flags at offset 13 and the valid-byte count at 14, then 64
// bytes of 0x11. DLC and count are not checked against each other.
inline std::string fd_body(uint16_t ch, uint32_t id, uint8_t dlc, uint8_t valid, uint8_t fdflags,
                           uint8_t flags = 0) {
  std::string b = le(ch, 2) + std::string(1, static_cast<char>(flags)) +
                  std::string(1, static_cast<char>(dlc)) + le(id, 4);
  b += std::string(5, '\0');
  b.push_back(static_cast<char>(fdflags));
  b.push_back(static_cast<char>(valid));
  b += std::string(5, '\0');
  b += std::string(64, '\x11');
  return b;
}

// A CAN FD 64 object's body (type 101, FD and BRS set, received) holding `held` data bytes of
// 0x77 after its 40 bytes; `ext` is its extension offset.
inline std::string fd64_body(uint8_t ch, uint32_t id, uint8_t dlc, uint8_t valid, size_t held,
                             uint8_t ext = 0) {
  // Offset 34 stays 0, which reads as received. The extension offset at 35 counts from the start
  // of the object, including its 32-byte header.
  std::string b(40, '\0');
  b[0] = static_cast<char>(ch);
  b[1] = static_cast<char>(dlc);
  b[2] = static_cast<char>(valid);
  b.replace(4, 4, le(id, 4));
  b.replace(12, 4, le((1u << 12) | (1u << 13), 4));
  b[35] = static_cast<char>(ext);
  return b + std::string(held, '\x77');
}

// A 32-byte head, with the method at offset 16 and the unpacked size at 24, then the data. Tests
// overwrite these two places to damage a container. Methods other than 2 store the payload
// unchanged.
inline std::string container(const std::string& payload, int method = 0) {
  std::string data = payload;
  if (method == 2) {
    uLongf n = compressBound(payload.size());
    // compressBound gives the worst case; compress2 sets n to the real length, and the second
    // resize trims to it.
    data.resize(n);
    compress2(reinterpret_cast<Bytef*>(data.data()), &n,
              reinterpret_cast<const Bytef*>(payload.data()), payload.size(), 6);
    data.resize(n);
  }
  return "LOBJ" + le(16, 2) + le(1, 2) + le(data.size() + 32, 4) + le(10, 4) + le(method, 2) +
         std::string(6, '\0') + le(payload.size(), 4) + std::string(4, '\0') + data;
}

// The header takes 144 bytes, so the first object sits at that offset. The size is written twice;
// with declare_size false both are 0, which turns off the reader's size check.
inline std::string file(const std::string& objects, bool declare_size = true) {
  std::string h = "LOGG" + le(144, 4) + std::string(8, '\0');
  uint64_t size = declare_size ? 144 + objects.size() : 0;
  h += le(size, 8) + le(size, 8) + std::string(144 - 32, '\0');
  return h + objects;
}

}  // namespace kv::formats::test::blf
