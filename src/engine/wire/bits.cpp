#include "engine/wire/bits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "records/hex.h"

namespace kv::engine {
namespace {

// For every value of a CRC register's top eight bits (the rest 0): the register eight zero-bit
// steps later.
template <unsigned W, uint32_t Poly> constexpr std::array<uint32_t, 256> crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t x = 0; x < 256; ++x) {
    uint32_t reg = x << (W - 8);
    for (int i = 0; i < 8; ++i) {
      const uint32_t top = (reg >> (W - 1)) & 1u;
      reg = ((reg << 1) & ((uint32_t{1} << W) - 1)) ^ (top ? Poly : 0);
    }
    t[x] = reg;
  }
  return t;
}
constexpr auto kCrc15Table = crc_table<15, kCrc15Poly>();
constexpr auto kCrc17Table = crc_table<17, kCrc17Poly>();
constexpr auto kCrc21Table = crc_table<21, kCrc21Poly>();

// A CRC shift register of `width` bits fed one bit at a time, most significant bit first; whole
// bytes of input go through the table.
class Crc {
 public:
  Crc(unsigned width, uint32_t poly, uint32_t init, const std::array<uint32_t, 256>& table)
      : width_(width), mask_((uint32_t{1} << width) - 1), poly_(poly), reg_(init), table_(table) {}
  [[gnu::always_inline]] void feed(bool level) {
    pending_ = (pending_ << 1) | static_cast<uint32_t>(level);
    if (++count_ == 8) {
      reg_ = ((reg_ << 8) & mask_) ^ table_[((reg_ >> (width_ - 8)) ^ pending_) & 0xFFu];
      pending_ = 0;
      count_ = 0;
    }
  }
  // Eight bits at once, most significant first.
  [[gnu::always_inline]] void feed_byte(uint8_t byte) {
    const uint32_t all = (pending_ << 8) | byte;  // count_ + 8 bits, at least eight
    const uint32_t top = (all >> count_) & 0xFFu;
    reg_ = ((reg_ << 8) & mask_) ^ table_[((reg_ >> (width_ - 8)) ^ top) & 0xFFu];
    pending_ = all & ((uint32_t{1} << count_) - 1);
  }
  uint32_t value() const {
    uint32_t reg = reg_;
    for (unsigned i = count_; i-- > 0;) {
      const uint32_t in = ((reg >> (width_ - 1)) & 1u) ^ ((pending_ >> i) & 1u);
      reg = ((reg << 1) & mask_) ^ (poly_ & (0u - in));
    }
    return reg;
  }

 private:
  unsigned width_;
  uint32_t mask_;
  uint32_t poly_;
  uint32_t reg_;
  const std::array<uint32_t, 256>& table_;
  uint32_t pending_ = 0;
  unsigned count_ = 0;
};

// How a byte's bits run, given the level of the bit before it: how many leading bits continue
// that level, the length and level of the final run, and whether every run that starts inside
// the byte and is followed by another of its bits is shorter than five and the final run is at
// most five long (then no stuff bit falls inside the byte unless the carried run reaches five).
struct ByteRuns {
  uint8_t lead = 0;
  uint8_t trail = 0;
  bool final_high = false;
  bool inner_ok = false;
};

constexpr std::array<ByteRuns, 512> byte_runs() {
  std::array<ByteRuns, 512> t{};
  for (unsigned last = 0; last < 2; ++last) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      ByteRuns r;
      unsigned bits[8];
      for (int i = 0; i < 8; ++i) bits[i] = (byte >> (7 - i)) & 1u;
      while (r.lead < 8 && bits[r.lead] == last) ++r.lead;
      bool ok = r.lead < 8;
      unsigned i = r.lead;
      unsigned len = 0;
      while (i < 8) {
        unsigned j = i;
        while (j < 8 && bits[j] == bits[i]) ++j;
        len = j - i;
        if (j < 8 && len >= 5) ok = false;  // followed inside the byte: a stuff bit goes in
        i = j;
      }
      r.trail = static_cast<uint8_t>(r.lead < 8 ? len : 8);
      if (r.trail > 5) ok = false;
      r.final_high = bits[7] != 0;
      r.inner_ok = ok;
      t[byte | (last << 8)] = r;
    }
  }
  return t;
}
constexpr auto kByteRuns = byte_runs();

// The eight data cells of every byte, at either rate.
constexpr std::array<std::array<Cell, 8>, 512> data_cells() {
  std::array<std::array<Cell, 8>, 512> t{};
  for (unsigned fast = 0; fast < 2; ++fast)
    for (unsigned byte = 0; byte < 256; ++byte)
      for (int i = 0; i < 8; ++i)
        t[byte | (fast << 8)][i] = Cell{Field::Data, ((byte >> (7 - i)) & 1u) != 0, fast != 0};
  return t;
}
constexpr auto kDataCells = data_cells();

// Appends to a vector (stuffing any sequence of cells).
class VectorWriter {
 public:
  explicit VectorWriter(std::vector<Cell>& cells) : cells_(cells) {}
  void put(Cell c) { cells_.push_back(c); }
  bool last_high() const { return cells_.back().high; }

 private:
  std::vector<Cell>& cells_;
};

// The cells of one frame from SOF to the last EOF bit fit this many (64-byte FD: at most 734).
constexpr size_t kMaxFrameCells = 800;

// Writes a frame's cells into a fixed local buffer, left uninitialised (the cells are written
// before they are read): a store of one-byte fields through a vector's storage could alias the
// vector's own pointers and make every append reload them.
class FrameWriter {
 public:
  FrameWriter() {}
  [[gnu::always_inline]] void put(Cell c) {
    if (n_ < kMaxFrameCells) storage_.cells[n_] = c;
    ++n_;
  }
  [[gnu::always_inline]] void put8(const std::array<Cell, 8>& c) {
    if (n_ + 8 <= kMaxFrameCells) std::copy(c.begin(), c.end(), storage_.cells + n_);
    n_ += 8;
  }
  bool last_high() const { return n_ > 0 && storage_.cells[std::min(n_, kMaxFrameCells) - 1].high; }
  size_t size() const { return n_; }
  bool overflowed() const { return n_ > kMaxFrameCells; }
  void copy_to(std::vector<Cell>& cells) const {
    cells.assign(storage_.cells, storage_.cells + std::min(n_, kMaxFrameCells));
  }

 private:
  union Storage {
    Storage() {}
    Cell cells[kMaxFrameCells];
  } storage_;
  size_t n_ = 0;
};

// Appends cells with dynamic stuffing: after a run of five equal levels a stuff bit of the other
// level is owed, and it goes in before the next cell (taking that cell's data-phase flag).
template <class Writer> class Stuffer {
 public:
  explicit Stuffer(Writer& out) : out_(out) {}

  // `seen(level)` is called for every cell appended, stuff bits included.
  template <class Seen> [[gnu::always_inline]] void push(Cell c, Seen&& seen) {
    if (owed_) {
      owed_ = false;
      ++stuffed_;
      emit(Cell{Field::Stuff, !last_, c.fast}, seen);
    }
    emit(c, seen);
  }
  // The closing stuff bit after a final run of five.
  void close(bool fast) {
    if (!owed_) return;
    owed_ = false;
    ++stuffed_;
    emit(Cell{Field::Stuff, !last_, fast}, [](bool) {});
  }
  // A whole data byte when no stuff bit falls inside it (the common case); false otherwise, and
  // nothing is written.
  [[gnu::always_inline]] bool push_byte(uint8_t byte, bool fast) {
    if (owed_ || run_ == 0) return false;
    const ByteRuns& r = kByteRuns[byte | (static_cast<unsigned>(last_) << 8)];
    if (!r.inner_ok || (r.lead > 0 && run_ + r.lead >= 5)) return false;
    out_.put8(kDataCells[byte | (static_cast<unsigned>(fast) << 8)]);
    last_ = r.final_high;
    run_ = r.trail;
    owed_ = r.trail == 5;
    return true;
  }
  uint32_t stuffed() const { return stuffed_; }

 private:
  template <class Seen> [[gnu::always_inline]] void emit(Cell c, Seen&& seen) {
    out_.put(c);
    seen(c.high);
    if (run_ > 0 && c.high == last_) {
      ++run_;
    } else {
      run_ = 1;
      last_ = c.high;
    }
    if (run_ == 5) owed_ = true;
  }

  Writer& out_;
  unsigned run_ = 0;
  bool last_ = false;
  bool owed_ = false;
  uint32_t stuffed_ = 0;
};

constexpr auto kIgnore = [](bool) {};

// Calls `put(high, field)` for each arbitration bit in wire order.
template <class Put>
[[gnu::always_inline]] inline void for_each_arbitration_bit(uint32_t id, bool extended, bool remote,
                                                            Put&& put) {
  put(false, Field::Sof);
  if (!extended) {
    for (int i = 10; i >= 0; --i) put(((id >> i) & 1u) != 0, Field::Id);
    put(remote, Field::Rtr);
    put(false, Field::Ide);
    return;
  }
  for (int i = 28; i >= 18; --i) put(((id >> i) & 1u) != 0, Field::Id);
  put(true, Field::Srr);
  put(true, Field::Ide);
  for (int i = 17; i >= 0; --i) put(((id >> i) & 1u) != 0, Field::Id);
  put(remote, Field::Rtr);
}

void push_plain(std::vector<Cell>& cells, Field field, bool high, size_t n) {
  for (size_t i = 0; i < n; ++i) cells.push_back(Cell{field, high, false});
}

std::optional<size_t> first_of(std::span<const Cell> cells, Field field, size_t from = 0) {
  for (size_t i = from; i < cells.size(); ++i)
    if (cells[i].field == field) return i;
  return std::nullopt;
}

// Whether cell i is a sampling error at sample position p (bits from the start of the cell).
bool sampling_error_at(std::span<const Cell> cells, size_t i, double p) {
  if (p < -1 || p >= 2) return true;
  if (p < 0) return i > 0 && cells[i - 1].high != cells[i].high;
  if (p >= 1) return i + 1 < cells.size() && cells[i + 1].high != cells[i].high;
  return false;
}

}  // namespace

void append_arbitration_cells(std::vector<Cell>& out, uint32_t id, bool extended, bool remote) {
  for_each_arbitration_bit(id, extended, remote, [&](bool high, Field field) {
    out.push_back(Cell{field, high, false});
  });
}

std::vector<Cell> arbitration_cells(uint32_t id, bool extended, bool remote) {
  std::vector<Cell> out;
  append_arbitration_cells(out, id, extended, remote);
  return out;
}

std::vector<Cell> stuff_cells(std::span<const Cell> cells, bool closing) {
  std::vector<Cell> out;
  out.reserve(cells.size() + cells.size() / 4 + 1);
  VectorWriter writer(out);
  Stuffer stuffer(writer);
  for (const Cell& c : cells) stuffer.push(c, kIgnore);
  if (closing) stuffer.close(cells.empty() ? false : cells.back().fast);
  return out;
}

ArbitrationBits arbitration_bits(const Frame& frame) {
  ArbitrationBits out;
  unsigned run = 0;
  bool last = false;
  bool owed = false;
  auto emit = [&](bool high) {
    out.levels |= static_cast<uint64_t>(high) << (63 - out.size);
    ++out.size;
    if (run > 0 && high == last) {
      ++run;
    } else {
      run = 1;
      last = high;
    }
    if (run == 5) owed = true;
  };
  for_each_arbitration_bit(frame.key.id, frame.key.extended, frame.remote().has_value(),
                           [&](bool high, Field) {
                             if (owed) {
                               owed = false;
                               emit(!last);
                             }
                             emit(high);
                           });
  return out;
}

Result<CellCounts> frame_cells(const Frame& frame, bool passive, Attempt& out) {
  const bool remote = frame.remote().has_value();
  const uint8_t dlc = remote ? static_cast<uint8_t>(*frame.remote() & 0x0F)
                             : KV_TRY(dlc_from_len(frame.data.size()));
  const uint32_t id = frame.key.id;
  const bool extended = frame.key.extended;
  FrameWriter cells;
  Stuffer stuffer(cells);
  bool fast = false;
  size_t data_phase = 0;  // cells before the first one at the data rate

  if (!frame.fd) {
    // Classic: CRC-15 over the unstuffed cells from SOF, the whole sequence stuffed with the
    // closing stuff bit.
    Crc crc(15, kCrc15Poly, 0, kCrc15Table);
    auto put = [&](bool high, Field field) __attribute__((always_inline)) {
      crc.feed(high);
      stuffer.push(Cell{field, high, false}, kIgnore);
    };
    for_each_arbitration_bit(id, extended, remote, put);
    put(false, Field::Control);
    if (extended) put(false, Field::Control);
    for (int i = 3; i >= 0; --i) put(((dlc >> i) & 1u) != 0, Field::Dlc);
    for (uint8_t byte : frame.data) {
      if (stuffer.push_byte(byte, false)) crc.feed_byte(byte);
      else
        for (int i = 7; i >= 0; --i) put(((byte >> i) & 1u) != 0, Field::Data);
    }
    const uint32_t value = crc.value();
    for (int i = 14; i >= 0; --i)
      stuffer.push(Cell{Field::Crc, ((value >> i) & 1u) != 0, false}, kIgnore);
    stuffer.close(false);
    out.checksum = value;
    out.width = 15;
  } else {
    // FD: CRC over the stuffed cells and the stuff count, fixed stuff bits excluded.
    const bool wide = frame.data.size() > 16;
    const unsigned width = wide ? 21 : 17;
    Crc crc(width, wide ? kCrc21Poly : kCrc17Poly, wide ? kCrc21Init : kCrc17Init,
            wide ? kCrc21Table : kCrc17Table);
    auto seen = [&](bool high) __attribute__((always_inline)) { crc.feed(high); };
    auto put = [&](bool high, Field field) __attribute__((always_inline)) {
      stuffer.push(Cell{field, high, fast}, seen);
    };
    for_each_arbitration_bit(id, extended, remote, put);
    put(true, Field::Control);
    put(false, Field::Control);
    put(frame.brs, Field::Brs);
    fast = frame.brs;
    data_phase = cells.size();
    put(passive, Field::Esi);
    for (int i = 3; i >= 0; --i) put(((dlc >> i) & 1u) != 0, Field::Dlc);
    // A byte without a stuff bit inside is also what the CRC sees of it.
    for (uint8_t byte : frame.data) {
      if (stuffer.push_byte(byte, fast)) crc.feed_byte(byte);
      else
        for (int i = 7; i >= 0; --i) put(((byte >> i) & 1u) != 0, Field::Data);
    }
    // No closing stuff bit: the fixed stuff bit comes next whatever the last run was.
    const uint32_t count = stuffer.stuffed() % 8;
    const uint32_t gray = count ^ (count >> 1);
    cells.put(Cell{Field::Fixed, !cells.last_high(), fast});
    for (int i = 2; i >= 0; --i) {
      const bool high = ((gray >> i) & 1u) != 0;
      cells.put(Cell{Field::Sbc, high, fast});
      crc.feed(high);
    }
    const bool parity = (std::popcount(gray) & 1) != 0;
    cells.put(Cell{Field::Sbc, parity, fast});
    crc.feed(parity);
    const uint32_t value = crc.value();
    for (unsigned k = 0; k < width; ++k) {
      if (k % 4 == 0) cells.put(Cell{Field::Fixed, !cells.last_high(), fast});
      cells.put(Cell{Field::Crc, ((value >> (width - 1 - k)) & 1u) != 0, fast});
    }
    out.checksum = value;
    out.width = static_cast<uint8_t>(width);
  }

  cells.put(Cell{Field::CrcDel, true, fast});
  CellCounts counts;
  counts.fast = fast ? cells.size() - data_phase : 0;
  counts.stuffed = stuffer.stuffed();
  counts.fixed = frame.fd ? 1 + (out.width + 3) / 4 : 0;
  cells.put(Cell{Field::Ack, false, false});
  cells.put(Cell{Field::AckDel, true, false});
  for (int i = 0; i < 7; ++i) cells.put(Cell{Field::Eof, true, false});
  counts.total = cells.size();
  KV_INVARIANT(!cells.overflowed());
  cells.copy_to(out.cells);
  return counts;
}

std::optional<size_t> sample_cells(std::span<const Cell> cells, const CheckedTiming& timing,
                                   std::vector<std::optional<double>>& samples) {
  const Detail& d = timing.detail();
  const double k = 1e6 / (static_cast<double>(d.ppm) + 1e6);
  const double t_slow = 1000.0 / timing.nominal();
  const double t_fast = 1000.0 / timing.data();
  const double j_slow = t_slow * d.sjw / 100.0;
  const double j_fast = t_fast * d.sjw / 100.0;
  const double s_slow = static_cast<double>(d.sample) * k / 100.0;
  const double s_fast = static_cast<double>(d.data_sample) * k / 100.0;
  const size_t n = cells.size();

  // Without deviation the phase error stays 0: every position is its phase's sample point.
  if (k == 1.0 && s_slow >= 0 && s_slow < 1 && s_fast >= 0 && s_fast < 1) {
    const double slow = std::round(s_slow * 10000.0) / 100.0;
    const double fast = std::round(s_fast * 10000.0) / 100.0;
    samples.assign(n, slow);
    if (fast != slow)
      for (size_t i = 0; i < n; ++i)
        if (cells[i].fast) samples[i] = fast;
    return std::nullopt;
  }

  samples.resize(n);
  std::optional<double>* out = samples.data();
  std::optional<size_t> first;
  double e = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool fast = cells[i].fast;
    const double t = fast ? t_fast : t_slow;
    if (i > 0 && cells[i - 1].high && !cells[i].high) {
      const double j = fast ? j_fast : j_slow;
      e -= std::clamp(e, -j, j);
    }
    const double p = (fast ? s_fast : s_slow) + e / t;
    out[i] = std::round(p * 10000.0) / 100.0;
    if (!first && sampling_error_at(cells, i, p)) first = i;
    e += t * (k - 1);
  }
  return first;
}

void finish_attempt(Attempt& a, const Ending& ending, const CheckedTiming& timing) {
  std::vector<Cell>& cells = a.cells;
  const Detail& d = timing.detail();

  std::optional<size_t> target;
  switch (ending.inject) {
    case Fault::Ack: target = first_of(cells, Field::Ack); break;
    case Fault::Bit:
      target = first_of(cells, Field::Data);
      if (!target) target = first_of(cells, Field::Dlc);
      break;
    case Fault::Stuff: {
      const uint64_t after = ending.last_drop.value_or(0);
      for (size_t i = static_cast<size_t>(after) + 1; i < cells.size(); ++i) {
        if (cells[i].field == Field::Stuff || cells[i].field == Field::Fixed) {
          target = i;
          break;
        }
      }
      break;
    }
    case Fault::Form: target = first_of(cells, Field::CrcDel); break;
    case Fault::Crc: target = first_of(cells, Field::Crc); break;
    default: break;
  }

  std::optional<size_t> detected;
  if (target && (!ending.sampling_error || *target < *ending.sampling_error)) {
    cells[*target].high = !cells[*target].high;
    a.fault = ending.inject;
    a.changed = *target;
    detected = *target;
    if (ending.inject == Fault::Crc) detected = first_of(cells, Field::AckDel).value_or(*target);
  } else if (ending.sampling_error) {
    a.fault = Fault::Sample;
    a.changed = *ending.sampling_error;
    detected = *ending.sampling_error;
  }

  if (!detected) {
    a.fault = Fault::None;
    a.changed.reset();
    a.overlap = 0;
    a.overload = ending.applies ? d.overload : 0;
    for (uint8_t i = 0; i < a.overload; ++i) {
      push_plain(cells, Field::Overload, false, 6);
      push_plain(cells, Field::OverloadDel, true, 8);
    }
    push_plain(cells, Field::Intermission, true, 3);
    return;
  }

  const size_t keep = *detected + 1;
  cells.resize(keep);
  if (a.samples.size() > keep) a.samples.resize(keep);
  const uint8_t v = ending.applies ? d.overlap : 0;
  a.overlap = v;
  a.overload = 0;
  if (ending.passive) {
    push_plain(cells, Field::Passive, true, v == 0 ? 6 : v);
    if (v != 0) push_plain(cells, Field::Flag, false, 6);
  } else {
    push_plain(cells, Field::Flag, false, 6u + v);
  }
  push_plain(cells, Field::Delimiter, true, 8);
  push_plain(cells, Field::Intermission, true, 3);
}

CellCounts count_cells(std::span<const Cell> cells) {
  CellCounts n;
  for (const Cell& c : cells) {
    n.fast += c.fast;
    n.stuffed += c.field == Field::Stuff;
    n.fixed += c.field == Field::Fixed;
  }
  n.total = cells.size();
  return n;
}

uint64_t attempt_duration(std::span<const Cell> cells, const CheckedTiming& timing) {
  return attempt_duration(count_cells(cells), timing);
}

uint64_t attempt_duration(const CellCounts& n, const CheckedTiming& timing) {
  const uint64_t fast = n.fast;
  const uint64_t slow = n.total - n.fast;
  const uint64_t r1 = timing.nominal();
  const uint64_t r2 = timing.data();
  const uint64_t num = (slow * r2 + fast * r1) * 1000;
  const uint64_t den = r1 * r2;
  return (num + den - 1) / den;
}

std::string bits_text(std::span<const Cell> cells) {
  std::string out;
  out.reserve(cells.size());
  for (const Cell& c : cells) out.push_back(c.high ? '1' : '0');
  return out;
}

}  // namespace kv::engine
