// Our own declarations of the part of PEAK's PCAN-Basic C interface that the PCAN device uses:
// the types of its entry points, the message and time-stamp records they exchange, and the
// numbers of the parameters, message types and status bits. The library is loaded at run time
// and never linked; these declarations are the whole contract with it.
#pragma once

#include <cstdint>

namespace kv::devices::pcan_api {

using Handle = uint16_t;    // a channel: 0x51-0x58 and 0x509-0x510 for PCAN-USB
using Status = uint32_t;    // 0 on success, else error and bus-state bits
using Parameter = uint8_t;  // the number of a channel parameter
using Baudrate = uint16_t;  // a classic channel's BTR0BTR1 bit timing

// A classic message; `len` is its DLC (0-8).
struct Msg {
  uint32_t id;
  uint8_t type;
  uint8_t len;
  uint8_t data[8];
};
struct Timestamp {
  uint32_t millis;
  uint16_t millis_overflow;  // counts wraps of `millis`
  uint16_t micros;
};
// A CAN FD message; `dlc` is the DLC code (0-15).
struct MsgFd {
  uint32_t id;
  uint8_t type;
  uint8_t dlc;
  uint8_t data[64];
};
using TimestampFd = uint64_t;  // microseconds

static_assert(sizeof(Msg) == 16 && sizeof(Timestamp) == 8 && sizeof(MsgFd) == 72);

using InitializeFn = Status(Handle, Baudrate, uint8_t hw_type, uint32_t io_port, uint16_t irq);
using InitializeFdFn = Status(Handle, char* bitrate);
using HandleFn = Status(Handle);  // CAN_Uninitialize, CAN_Reset, CAN_GetStatus
using ReadFn = Status(Handle, Msg*, Timestamp*);
using ReadFdFn = Status(Handle, MsgFd*, TimestampFd*);
using WriteFn = Status(Handle, Msg*);
using WriteFdFn = Status(Handle, MsgFd*);
using ValueFn = Status(Handle, Parameter, void* buffer, uint32_t length);  // Get/SetValue

// Channel parameters; every one is passed as one 32-bit value.
inline constexpr Parameter kListenOnly = 8;
inline constexpr Parameter kChannelCondition = 13;
inline constexpr Parameter kChannelFeatures = 22;
inline constexpr Parameter kBusSpeedNominal = 26;
inline constexpr Parameter kBusSpeedData = 27;
inline constexpr Parameter kAllowEchoFrames = 44;

inline constexpr uint32_t kConditionAvailable = 1;  // 0: unavailable; others: in use
inline constexpr uint32_t kFeatureFd = 1;

// Message type bits.
inline constexpr uint8_t kTypeRemote = 0x01;
inline constexpr uint8_t kTypeExtended = 0x02;
inline constexpr uint8_t kTypeFd = 0x04;
inline constexpr uint8_t kTypeBrs = 0x08;
inline constexpr uint8_t kTypeEcho = 0x20;
inline constexpr uint8_t kTypeErrorFrame = 0x40;
inline constexpr uint8_t kTypeStatus = 0x80;

// Status bits and values.
inline constexpr Status kReceiveQueueEmpty = 0x20;
inline constexpr Status kOverrunBits = 0x2 | 0x40;
// Bus light 0x4, bus heavy 0x8, bus-off 0x10, error passive 0x40000.
inline constexpr Status kBusErrorBits = 0x4001C;
// The bus-error bits and the overruns: what a listen-only channel tolerates.
inline constexpr Status kBusAndOverrunBits = kBusErrorBits | kOverrunBits;

}  // namespace kv::devices::pcan_api
