// The bits of one attempt: framing, stuffing and CRCs against an independent reference (CRCs by
// polynomial division), data-phase flags, sample positions under clock deviation, injected faults
// with their error frames, overload frames and bus time.
#include "engine/wire/bits.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "records/hex.h"
#include "records/wire_forms.h"
#include "support/case_name.h"

namespace kv::engine {
namespace {

// The result is taken without a check, so the rates and details passed in must be ones that
// check_timing accepts. The default detail injects no fault.
CheckedTiming timing(uint32_t nominal, uint32_t data, Detail d = Detail{Fault::None, 1, 1, 3}) {
  return check_timing(Timing{nominal, data, 0, 0, d}).value();
}

// Values wrap at 256: with step 37 the bytes run 0, 37, 74 and so on to 222, then 259 becomes 3.
// That gives a mixed payload without a table.
std::vector<uint8_t> sequence(size_t n, unsigned step) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(i * step));
  return out;
}

// A remote frame is passed with empty data, and remote then holds the length it asks for, which
// ends up in the DLC.
Frame make_frame(Key key, std::vector<uint8_t> data, bool fd = false, bool brs = false,
                 std::optional<uint8_t> remote = std::nullopt) {
  Frame f;
  f.key = key;
  f.data = Payload(std::span<const uint8_t>(data));
  f.fd = fd;
  f.brs = brs;
  f.set_remote(remote);
  return f;
}

// A failed build is reported but the attempt is still returned, so callers may index into it only
// for frames that are known to be valid.
Attempt cells_of(const Frame& f, bool passive = false) {
  Attempt a;
  auto r = frame_cells(f, passive, a);
  EXPECT_TRUE(r) << r.error().joined();
  // The counts kept while building agree with a count of the cells.
  if (r) {
    EXPECT_EQ(*r, count_cells(a.cells));
  }
  return a;
}

// Each comparison adds 0 or 1, so the sum is the number of matching cells.
size_t count(const std::vector<Cell>& cells, Field field) {
  size_t n = 0;
  for (const Cell& c : cells) n += c.field == field;
  return n;
}

// Runs of fields from cell `from` on: "Flag 6, Delimiter 8, Intermission 3".
std::string fields_from(const std::vector<Cell>& cells, size_t from) {
  // Walks run by run: j moves to the first cell of another field, and i then continues there.
  // Starting at or beyond the end gives an empty text.
  std::string out;
  for (size_t i = from; i < cells.size();) {
    size_t j = i;
    while (j < cells.size() && cells[j].field == cells[i].field) ++j;
    if (!out.empty()) out += ", ";
    // The enum value is used as an index, so the table of names has to keep the order of the Field
    // enumerators.
    out += std::string(records::EnumNames<Field>::names[static_cast<size_t>(cells[i].field)]) +
           " " + std::to_string(j - i);
    i = j;
  }
  return out;
}

struct FrameCase {
  std::string what;
  // The channel is left out because it has no cell in the frame; the test fills in channel 1.
  struct {
    uint32_t id;
    bool extended;
  } key;
  std::vector<uint8_t> data;
  bool fd;
  bool brs;
  std::optional<uint8_t> remote;
  // The text includes the ACK cell, which is dominant: the last ten cells read 1011111111, that is
  // CRC delimiter, ACK, ACK delimiter and seven EOF bits.
  std::string bits;  // SOF to the last EOF bit
  uint32_t checksum;
  // 15 for classic frames, 17 for FD frames up to 16 bytes and 21 for longer ones. The case with
  // exactly 16 bytes stands at that border.
  uint8_t width;
  // Counts stuff bits that depend on the levels; the ones at set places in FD frames are counted
  // separately in fixed.
  size_t stuffed;
  // One stands before the stuff count and one before every group of up to four CRC bits: 1 + 5 = 6
  // for 17 bits and 1 + 6 = 7 for 21 bits. Classic frames have none.
  size_t fixed;
};

class FrameBits : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameBits, MatchTheReference) {
  const FrameCase& c = GetParam();
  const Attempt a =
      cells_of(make_frame({1, c.key.id, c.key.extended}, c.data, c.fd, c.brs, c.remote));
  EXPECT_EQ(bits_text(a.cells), c.bits);
  EXPECT_EQ(a.checksum, c.checksum);
  EXPECT_EQ(a.width, c.width);
  EXPECT_EQ(count(a.cells, Field::Stuff), c.stuffed);
  EXPECT_EQ(count(a.cells, Field::Fixed), c.fixed);
  // These ten cells follow the stuffed part of the frame and have the same layout in every format,
  // so they can be checked from the end.
  EXPECT_EQ(fields_from(a.cells, a.cells.size() - 10), "CrcDel 1, Ack 1, AckDel 1, Eof 7");
  // Data-phase cells: exactly those after the BRS cell through the CRC delimiter.
  size_t first_fast = a.cells.size(), last_fast = 0, fast = 0;
  // One pass finds the first and last fast cell and counts them all. first_fast starts at the size
  // so that std::min takes the first index found.
  for (size_t i = 0; i < a.cells.size(); ++i) {
    if (!a.cells[i].fast) continue;
    ++fast;
    first_fast = std::min(first_fast, i);
    last_fast = i;
  }
  if (c.brs) {
    size_t brs_at = 0;
    while (a.cells[brs_at].field != Field::Brs) ++brs_at;
    EXPECT_EQ(first_fast, brs_at + 1);
    EXPECT_EQ(a.cells[last_fast].field, Field::CrcDel);
    // The count equals the distance from first to last only if there is no slow cell in between,
    // so this proves that the data phase has no holes.
    EXPECT_EQ(fast, last_fast - first_fast + 1);
  } else {
    EXPECT_EQ(fast, 0u);
  }
}

// The first case can be followed by hand. ID, control, DLC and CRC are all zero, so 34 dominant
// cells run from SOF to the end of the CRC. A stuff bit follows every five of them, which makes
// six, and the four remaining zeros need none: 34 + 6 + 10 trailing cells = 50.
const std::vector<FrameCase> kFrames = {
    {"classic standard without payload",
     {0x000, false},
     {},
     false,
     false,
     std::nullopt,
     "00000100000100000100000100000100000100001011111111",
     0x0,
     15,
     6,
     0},
    {"classic standard with 8 bytes",
     {0x123, false},
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
     false,
     false,
     std::nullopt,
     "000100100011000100000101000100100010001100110100010001010101011001100111011110001000100001000"
     "1101111011111111",
     0x4237,
     15,
     1,
     0},
    {"classic remote frame",
     {0x7FF, false},
     {},
     false,
     false,
     8,
     "01111101111101100100001000001111011011011111111",
     0x20ED,
     15,
     3,
     0},
    {"classic extended",
     {0x1ABCDEF0, true},
     {0xA5, 0x0F},
     false,
     false,
     std::nullopt,
     "0110101011111010011011110111100000100001010100101000011110110001100101011011111111",
     0x3195,
     15,
     2,
     0},
    {"classic closing stuff bit",
     {0x009, false},
     {},
     false,
     false,
     std::nullopt,
     "0000010001001000001001111100000110000011011111111",
     0x7C20,
     15,
     5,
     0},
    {"fd 32 bytes with brs",
     {0x220, false},
     std::vector<uint8_t>(32, 0x01),
     true,
     true,
     std::nullopt,
     "001000100000100101011010000010010000010010000010010000010010000010010000010010000010010000010"
     "010000010010000010010000010010000010010000010010000010010000010010000010010000010010000010010"
     "000010010000010010000010010000010010000010010000010010000010010000010010000010010000010010000"
     "01001000001001000001001000001001000110011011100100001100011101011011111111",
     0xD811B,
     21,
     33,
     7},
    {"fd 16 bytes takes crc 17",
     {0x055, false},
     sequence(16, 1),
     true,
     false,
     std::nullopt,
     "000001101010100100010100000100000100000101000001010000010011000001100000100101000001110000010"
     "111000010000010010010000101000001101100001100000101101000011100000111110101011110100010100011"
     "011001011111111",
     0x1C316,
     17,
     14,
     6},
    {"fd data ending in five recessive bits",
     {0x010, false},
     {0xFF},
     true,
     false,
     std::nullopt,
     "00000100100000101000001011111011110110011010100010000101011001011111111",
     0x14236,
     17,
     4,
     6},
    {"fd extended 64 bytes with brs",
     {0x18DAF110, true},
     sequence(64, 37),
     true,
     true,
     std::nullopt,
     "011000110110111011110001000100000110101111000001000001100101010010100110111110001010010111001"
     "110111100000100110010100001001101011100101001011110111100111000010000011100010101101010000011"
     "110101100110101011111011110010000010100100101110010100110111100010011101110000101110011100001"
     "100001100010101011001111011101000001110001011110101000001111100011010001011001011111010101000"
     "111100100011101101000100100011011101011100100000101101001101100101111101000001001010100111010"
     "010111110100001001010100111001110111100110001100000111110010110001010000111101011001101000111"
     "110011000011011011001001010111000001101010000101011111111",
     0x4E140,
     21,
     20,
     7},
    {"fd without payload",
     {0x000, false},
     {},
     true,
     true,
     std::nullopt,
     "0000010000010000101000001011011001011001100011011011011111111",
     0x13917,
     17,
     2,
     6},
};

// Test names are made from what, and GoogleTest needs them to be unique within the suite, so a new
// row needs a description of its own.
INSTANTIATE_TEST_SUITE_P(Table, FrameBits, ::testing::ValuesIn(kFrames), test::NameFromWhat());

// CRC by polynomial division, independent of the shift register: (M(x) x^w + I(x) x^n) mod G(x).
uint32_t crc_by_division(const std::vector<bool>& bits, unsigned width, uint32_t poly,
                         uint32_t init) {
  // The width zero bits at the end multiply the message by x^w and leave room for the remainder.
  std::vector<bool> v(bits.size() + width, false);
  for (size_t i = 0; i < bits.size(); ++i) v[i] = bits[i];
  // Adding the initial value to the first width bits has the same effect as loading it into the
  // shift register. The appended zeros make sure that these bits exist even for a short message.
  for (unsigned i = 0; i < width; ++i) v[i] = v[i] != (((init >> (width - 1 - i)) & 1u) != 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    // Division modulo 2 subtracts the polynomial only where the leading bit is set.
    if (!v[i]) continue;
    // poly is given without its top term x^w. Clearing the leading bit stands for that term, and
    // the loop below applies the remaining width bits.
    v[i] = false;
    for (unsigned k = 0; k < width; ++k)
      v[i + 1 + k] = v[i + 1 + k] != (((poly >> (width - 1 - k)) & 1u) != 0);
  }
  uint32_t crc = 0;
  // What is left in the last width bits is the remainder, read with the highest power first.
  for (unsigned k = 0; k < width; ++k) crc = (crc << 1) | (v[bits.size() + k] ? 1u : 0u);
  return crc;
}

TEST(FrameCells, AgreeWithStuffingAndCrcComputedApart) {
  // Random frames, with long runs of equal bytes now and then so stuff bits fall everywhere.
  uint64_t seed = 12345;
  // A fixed seed yields the same 600 frames in every run, so a failing n can be reproduced. The
  // shift keeps the upper 31 bits, because the low bits of such a generator repeat after short
  // periods.
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 33);
  };
  // These are lengths that have a DLC; the modulus below must match the number of entries. Both 16
  // and 20 are present, so both CRC widths occur.
  const size_t fd_lens[] = {0, 1, 5, 8, 12, 16, 20, 24, 32, 48, 64};
  for (int n = 0; n < 600; ++n) {
    const bool fd = next() % 2;
    const bool extended = next() % 2;
    const size_t len = fd ? fd_lens[next() % 11] : next() % 9;
    std::vector<uint8_t> data(len);
    // Style 0 is plain noise, style 1 gives long dominant runs, and style 2 mixes 0xFF and 0x0F
    // for long recessive runs and runs that cross byte borders.
    const unsigned style = next() % 3;
    for (auto& b : data)
      b = style == 0   ? static_cast<uint8_t>(next())
          : style == 1 ? 0x00
                       : (next() % 2 ? 0xFF : 0x0F);
    const uint32_t id = extended ? next() & 0x1FFFFFFF : next() & 0x7FF;
    const Frame f = make_frame({1, id, extended}, data, fd, fd && next() % 2);
    const Attempt a = cells_of(f);

    // The unstuffed cells up to the CRC (classic) or the last data bit (FD).
    std::vector<Cell> plain = arbitration_cells(id, extended, false);
    auto push = [&](bool high, Field field) { plain.push_back(Cell{field, high, false}); };
    // An FD frame has a recessive cell where a classic one has its reserved bit, followed by a
    // dominant cell, BRS and ESI. ESI is dominant here because cells_of builds for the active
    // state by default.
    if (fd) {
      push(true, Field::Control);
      push(false, Field::Control);
      push(f.brs, Field::Brs);
      push(false, Field::Esi);
    } else {
      push(false, Field::Control);
      // The extended classic format has two reserved bits before the DLC, the standard format one.
      if (extended) push(false, Field::Control);
    }
    const uint8_t dlc = dlc_from_len(len).value();
    // Bits go out with the highest first, in the DLC as well as in each data byte.
    for (int i = 3; i >= 0; --i) push((dlc >> i) & 1, Field::Dlc);
    for (uint8_t b : data)
      for (int i = 7; i >= 0; --i) push((b >> i) & 1, Field::Data);
    std::vector<bool> levels;
    // The levels are copied before any CRC cell is pushed, since the classic CRC covers just the
    // cells from SOF to the end of the data.
    for (const Cell& c : plain) levels.push_back(c.high);

    if (!fd) {
      ASSERT_EQ(a.checksum, crc_by_division(levels, 15, kCrc15Poly, 0)) << n;
      // The computed CRC becomes part of the plain cells because classic stuffing runs on through
      // it. Stuffing is then done over the whole, with the closing bit.
      for (int i = 14; i >= 0; --i) push((a.checksum >> i) & 1, Field::Crc);
      const std::string want = bits_text(stuff_cells(plain, true));
      ASSERT_EQ(bits_text(a.cells).substr(0, want.size()), want) << n;
      // After the stuffed part come the ten cells from the CRC delimiter to the end of EOF, so an
      // extra or missing cell is noticed even if the prefix matches.
      ASSERT_EQ(a.cells.size(), want.size() + 10) << n;
    } else {
      // In FD dynamic stuffing ends with the data, and no closing bit is added there because a
      // fixed stuff bit follows.
      const std::string want = bits_text(stuff_cells(plain, false));
      ASSERT_EQ(bits_text(a.cells).substr(0, want.size()), want) << n;
      // The CRC covers the stuffed cells and the stuff count, not the fixed stuff bits.
      std::vector<bool> covered;
      for (const Cell& c : a.cells) {
        // Stopping at the first CRC cell leaves the stuff count inside the covered part, as it is
        // sent before the CRC.
        if (c.field == Field::Crc) break;
        if (c.field != Field::Fixed) covered.push_back(c.high);
      }
      // FD frames of more than 16 bytes use the 21-bit CRC; polynomial and initial value have to
      // change together with the width.
      const bool wide = len > 16;
      ASSERT_EQ(a.checksum, crc_by_division(covered, wide ? 21 : 17, wide ? kCrc21Poly : kCrc17Poly,
                                            wide ? kCrc21Init : kCrc17Init))
          << n;
    }
  }
}

TEST(FrameCells, ClassicStandardFieldsBeforeStuffing) {
  const Attempt a = cells_of(make_frame({1, 0, false}, {}));
  // 34 cells from SOF to the last CRC cell before stuffing, six stuff bits among them.
  std::map<Field, size_t> n;
  // A field that is met for the first time starts at zero, and so does one that is absent when it
  // is read below.
  for (const Cell& c : a.cells) ++n[c.field];
  // 1 + 11 + 1 + 1 + 1 + 4 + 15 = 34.
  EXPECT_EQ(n[Field::Sof] + n[Field::Id] + n[Field::Rtr] + n[Field::Ide] + n[Field::Control] +
                n[Field::Dlc] + n[Field::Crc],
            34u);
  EXPECT_EQ(n[Field::Id], 11u);
  EXPECT_EQ(n[Field::Control], 1u);
  EXPECT_EQ(n[Field::Dlc], 4u);
  EXPECT_EQ(n[Field::Crc], 15u);
  EXPECT_EQ(n[Field::Stuff], 6u);
}

TEST(FrameCells, ClosingStuffBitOnlyInClassicFrames) {
  // Classic 0x009: the CRC ends in a run of five, so a stuff bit follows it.
  const Attempt classic = cells_of(make_frame({1, 0x009, false}, {}));
  // Ten cells belong to the frame's end, so the twelve taken here also show the last CRC cell and
  // the stuff bit that closes its run.
  EXPECT_EQ(fields_from(classic.cells, classic.cells.size() - 12),
            "Crc 1, Stuff 1, CrcDel 1, Ack 1, AckDel 1, Eof 7");
  // FD with data ending in 11111: no dynamic stuff bit, the fixed stuff bit follows the data.
  const Attempt fd = cells_of(make_frame({1, 0x010, false}, {0x1F}, true));
  size_t last_data = 0;
  for (size_t i = 0; i < fd.cells.size(); ++i)
    if (fd.cells[i].field == Field::Data) last_data = i;
  // 0x1F is 00011111, so its last five bits form the run that would call for a dynamic stuff bit
  // if more stuffed cells followed.
  EXPECT_EQ(bits_text(std::span(fd.cells).subspan(last_data - 4, 5)), "11111");
  EXPECT_EQ(fd.cells[last_data + 1].field, Field::Fixed);
  // A fixed stuff bit is the inverse of the cell before it, hence dominant after the run of ones.
  EXPECT_FALSE(fd.cells[last_data + 1].high);
}

TEST(FrameCells, FdStuffCountIsGrayCodedWithEvenParity) {
  // 0x220 with 32 x 01: 33 stuff bits, 33 mod 8 = 1, Gray 001, parity 1.
  const Attempt a =
      cells_of(make_frame({1, 0x220, false}, std::vector<uint8_t>(32, 1), true, true));
  size_t sbc = 0;
  while (a.cells[sbc].field != Field::Sbc) ++sbc;
  EXPECT_EQ(a.cells[sbc - 1].field, Field::Fixed);
  // The first three cells are the Gray code 001 and the last is the parity bit, which makes the
  // number of ones even.
  EXPECT_EQ(bits_text(std::span(a.cells).subspan(sbc, 4)), "0011");
  // A fixed stuff bit before CRC bits 0, 4, 8, 12, 16 and 20.
  size_t crc = sbc + 4;
  // The text is cut after 36 characters, in the middle of the third Fixed. That is enough to show
  // the pattern of one fixed bit before each four CRC bits.
  EXPECT_EQ(fields_from(a.cells, crc).substr(0, 36), "Fixed 1, Crc 4, Fixed 1, Crc 4, Fixe");
}

TEST(FrameCells, EsiCarriesThePassiveState) {
  const Frame f = make_frame({1, 0x100, false}, {1}, true, true);
  // Takes the level of the first ESI cell. Without one it returns false, so the check of the
  // passive frame would also fail if the cell were absent.
  auto esi = [](const Attempt& a) {
    for (const Cell& c : a.cells)
      if (c.field == Field::Esi) return c.high;
    return false;
  };
  EXPECT_FALSE(esi(cells_of(f, false)));
  EXPECT_TRUE(esi(cells_of(f, true)));
}

// Nine bytes lie between the DLC lengths 8 and 12; the frame is refused and not padded.
TEST(FrameCells, LengthWithoutDlcIsRefused) {
  Attempt a;
  EXPECT_EQ(
      frame_cells(make_frame({1, 1, false}, std::vector<uint8_t>(9, 0)), false, a).error().joined(),
      "CAN 数据长度非法");
}

TEST(Stuffing, AfterEveryRunOfFive) {
  // An inserted bit counts towards the next run. For 0000011111 a 1 is inserted after the zeros;
  // with the four ones that follow it makes five, so a 0 goes in before the last 1, giving
  // 000001111101. The closing flag matters only when the input ends in a full run: 00000 becomes
  // 000001 with it and stays unchanged without it.
  struct Row {
    std::string in;
    bool closing;
    std::string out;
  } rows[] = {
      {"00000", true, "000001"},
      {"00000", false, "00000"},
      {"000000", false, "0000010"},
      {"0000011111", true, "000001111101"},
      {"0000011111", false, "000001111101"},
      {"1111100000111110", true, "1111100000101111100"},
      {"010101", true, "010101"},
      {"00001111", true, "00001111"},
      {"", true, ""},
  };
  for (const auto& r : rows) {
    std::vector<Cell> cells;
    for (char c : r.in) cells.push_back(Cell{Field::Data, c == '1', false});
    const std::vector<Cell> out = stuff_cells(cells, r.closing);
    EXPECT_EQ(bits_text(out), r.out) << r.in << (r.closing ? " closing" : "");
    // The stuff bits are marked as such and nothing else is.
    EXPECT_EQ(count(out, Field::Stuff), r.out.size() - r.in.size()) << r.in;
  }
  // A stuff bit takes the data-phase flag of the cell it comes before.
  std::vector<Cell> cells(5, Cell{Field::Data, true, false});
  // The sixth equal cell makes the bit necessary and is the first fast one, so the stuff bit
  // before it must be fast as well.
  cells.push_back(Cell{Field::Data, true, true});
  const std::vector<Cell> out = stuff_cells(cells, false);
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[5].field, Field::Stuff);
  EXPECT_TRUE(out[5].fast);
}

TEST(Arbitration, CellsAndPackedLevels) {
  // The groups are SOF, the 11 ID bits, RTR and IDE. Only the RTR level differs between this and
  // the remote frame below.
  EXPECT_EQ(bits_text(arbitration_cells(0x123, false, false)),
            "0"
            "00100100011"
            "0"
            "0");
  EXPECT_EQ(bits_text(arbitration_cells(0x123, false, true)),
            "0"
            "00100100011"
            "1"
            "0");
  // An extended ID is split: the upper 11 bits come first, then SRR and IDE, both recessive, then
  // the lower 18 bits and RTR.
  EXPECT_EQ(bits_text(arbitration_cells(0x1ABCDEF0, true, false)),
            "0"
            "11010101111"
            "1"
            "1"
            "001101111011110000"
            "0");
  const std::vector<Cell> ext = arbitration_cells(0x1ABCDEF0, true, true);
  EXPECT_EQ(fields_from(ext, 0), "Sof 1, Id 11, Srr 1, Ide 1, Id 18, Rtr 1");
  EXPECT_TRUE(ext.back().high);

  // The packed form equals the stuffed cells without the closing bit.
  for (const auto& [id, extended] : {std::pair{0x000u, false},
                                     {0x7FFu, false},
                                     {0x009u, false},
                                     {0x1FFFFFFFu, true},
                                     {0x00000000u, true}}) {
    Frame f = make_frame({1, id, extended}, {});
    // The closing bit is left out because arbitration cells are followed by more stuffed cells,
    // and whether a stuff bit comes next depends on the first of those.
    const std::string want = bits_text(stuff_cells(arbitration_cells(id, extended, false), false));
    const ArbitrationBits packed = arbitration_bits(f);
    ASSERT_EQ(packed.size, want.size()) << id;
    std::string got;
    // levels is aligned to the left: the first cell, SOF, is in bit 63 and cell i in bit 63 - i.
    for (unsigned i = 0; i < packed.size; ++i) got += ((packed.levels >> (63 - i)) & 1) ? '1' : '0';
    EXPECT_EQ(got, want) << id;
  }
}

struct SampleCase {
  std::string what;
  std::string levels;
  std::string fast;
  uint32_t nominal;
  uint32_t data;
  // Sample points are percentages of a bit, one for the nominal phase and one for the data phase.
  uint8_t sample;
  uint8_t data_sample;
  // A positive value makes the sampling clock fast, so samples come early: 50000 ppm moves the
  // point at 80 % to 80 / 1.05 = 76.19.
  int32_t ppm;
  // The largest correction at one edge, in percent of a bit; 0 turns resynchronisation off.
  uint8_t sjw;
  // Positions in percent of the cell's own bit, counted from its start. Below 0 the sample falls
  // into an earlier cell, above 100 into a later one.
  std::vector<double> samples;
  // Index of the first cell whose sample fails. The positions are still listed for the cells after
  // it.
  std::optional<size_t> error;
};

class Sampling : public ::testing::TestWithParam<SampleCase> {};

TEST_P(Sampling, PositionsAndFirstError) {
  const SampleCase& c = GetParam();
  std::vector<Cell> cells;
  // levels and fast are read with the same index, so both texts of a case need the same length.
  for (size_t i = 0; i < c.levels.size(); ++i)
    cells.push_back(Cell{Field::Data, c.levels[i] == '1', c.fast[i] == '1'});
  Detail d{Fault::None, 1, 1, 3};
  d.sample = c.sample;
  d.data_sample = c.data_sample;
  d.ppm = c.ppm;
  d.sjw = c.sjw;
  std::vector<std::optional<double>> samples;
  EXPECT_EQ(sample_cells(cells, timing(c.nominal, c.data, d), samples), c.error);
  std::vector<double> got;
  for (const auto& s : samples) got.push_back(s.value());
  EXPECT_EQ(got, c.samples);
}

// Drift adds up until a falling edge. With a fast clock the second sample is due at 180 / 1.05 =
// 171.43, which is 71.43 in its bit; a falling edge there brings it back to 76.19, while a rising
// edge corrects nothing. In the late sample case the edge at cell 6 wants more than the width
// allows: 115.79 - 10 = 105.79. Cell 5 has failed by then, since 110.53 reads the dominant cell 6.
// The last two cases have equal levels throughout and fail for being more than a whole bit off, at
// 201.05 and -101.9.
const std::vector<SampleCase> kSamples = {
    {"no deviation",
     "1010011",
     "0000111",
     500,
     2000,
     80,
     70,
     0,
     10,
     {80.0, 80.0, 80.0, 80.0, 70.0, 70.0, 70.0},
     std::nullopt},
    {"fast clock drifts early",
     "111111111111",
     "000000000000",
     500,
     2000,
     80,
     80,
     50000,
     10,
     {76.19, 71.43, 66.67, 61.9, 57.14, 52.38, 47.62, 42.86, 38.1, 33.33, 28.57, 23.81},
     std::nullopt},
    {"slow clock drifts late",
     "111111111111",
     "000000000000",
     500,
     2000,
     80,
     80,
     -50000,
     10,
     {84.21, 89.47, 94.74, 100.0, 105.26, 110.53, 115.79, 121.05, 126.32, 131.58, 136.84, 142.11},
     std::nullopt},
    {"falling edges resynchronise",
     "101010101010",
     "000000000000",
     500,
     2000,
     80,
     80,
     50000,
     10,
     {76.19, 76.19, 71.43, 76.19, 71.43, 76.19, 71.43, 76.19, 71.43, 76.19, 71.43, 76.19},
     std::nullopt},
    {"sjw 0 never corrects",
     "101010101010",
     "000000000000",
     500,
     2000,
     80,
     80,
     50000,
     0,
     {76.19, 71.43, 66.67, 61.9, 57.14, 52.38, 47.62, 42.86, 38.1, 33.33, 28.57, 23.81},
     std::nullopt},
    {"data phase at its own rate",
     "1100110011",
     "0011111100",
     500,
     2000,
     70,
     60,
     -20000,
     25,
     {71.43, 73.47, 61.22, 63.27, 65.31, 67.35, 61.22, 63.27, 72.45, 74.49},
     std::nullopt},
    {"late sample before an edge",
     "111111000",
     "000000000",
     500,
     2000,
     80,
     80,
     -50000,
     10,
     {84.21, 89.47, 94.74, 100.0, 105.26, 110.53, 105.79, 111.05, 116.32},
     5},
    {"early sample after an edge",
     "000000000000000000001111",
     "000000000000000000000000",
     500,
     2000,
     80,
     80,
     50000,
     25,
     {76.19, 71.43, 66.67, 61.9, 57.14, 52.38, 47.62, 42.86,  38.1,   33.33,  28.57,  23.81,
      19.05, 14.29, 9.52,  4.76, 0.0,   -4.76, -9.52, -14.29, -19.05, -23.81, -28.57, -33.33},
     20},
    {"sample past the next bit",
     "111111111111111111111111",
     "000000000000000000000000",
     500,
     2000,
     81,
     80,
     -50000,
     10,
     {85.26,  90.53,  95.79,  101.05, 106.32, 111.58, 116.84, 122.11,
      127.37, 132.63, 137.89, 143.16, 148.42, 153.68, 158.95, 164.21,
      169.47, 174.74, 180.0,  185.26, 190.53, 195.79, 201.05, 206.32},
     22},
    {"sample before the previous bit",
     "1111111111111111111111111111111111",
     "0000000000000000000000000000000000",
     125,
     2000,
     53,
     50,
     50000,
     10,
     {50.48,  45.71,  40.95,  36.19,  31.43,  26.67,  21.9,   17.14,  12.38,
      7.62,   2.86,   -1.9,   -6.67,  -11.43, -16.19, -20.95, -25.71, -30.48,
      -35.24, -40.0,  -44.76, -49.52, -54.29, -59.05, -63.81, -68.57, -73.33,
      -78.1,  -82.86, -87.62, -92.38, -97.14, -101.9, -106.67},
     32},
};

INSTANTIATE_TEST_SUITE_P(Table, Sampling, ::testing::ValuesIn(kSamples), test::NameFromWhat());

// Finishing the 50 cells of classic 0x000 without payload (stuff bits at 5, 11, 17, 23, 29, 35;
// first CRC cell 22, CRC delimiter 40, ACK 41, ACK delimiter 42).
// The detail has overload 2 and overlap 3 (2 where a case says so).
struct EndCase {
  std::string what;
  // What the attempt meets on the bus: the fault to inject, the sender's error state and a
  // sampling error found beforehand.
  Ending ending;
  Fault fault;
  // The cell where the fault lies, which can be earlier than the one where it is noticed: a CRC
  // fault inverts cell 22 but shows only at the ACK delimiter, cell 42.
  std::optional<uint64_t> changed;
  size_t kept;  // cells up to and including the one where the error is detected
  std::string tail;
  uint8_t overload;
  // Extra flag bits from other nodes; 0 where no error frame is sent or the fault settings do not
  // apply to the channel.
  uint8_t overlap;
};

class Ends : public ::testing::TestWithParam<EndCase> {};

TEST_P(Ends, FaultsAndFrames) {
  const EndCase& c = GetParam();
  Detail d{Fault::None, 1, 1, 3};
  d.overload = 2;
  // The overlap is chosen by the end of the case's description, so rewording such a row also
  // changes its setup.
  d.overlap = c.what.ends_with("overlap 2") ? 2 : 3;
  const Attempt clean = cells_of(make_frame({1, 0, false}, {}));
  Attempt a = clean;
  // One sample for each cell, as an attempt has after sampling; finishing has to shorten this list
  // together with the cells.
  std::vector<std::optional<double>> samples(a.cells.size(), 80.0);
  a.samples = samples;
  finish_attempt(a, c.ending, timing(500, 2000, d));
  EXPECT_EQ(a.fault, c.fault);
  EXPECT_EQ(a.changed, c.changed);
  EXPECT_EQ(fields_from(a.cells, c.kept), c.tail);
  EXPECT_EQ(a.overload, c.overload);
  EXPECT_EQ(a.overlap, c.overlap);
  // Every cell before the error frame is the clean frame's, but for the inverted one.
  for (size_t i = 0; i < c.kept; ++i)
    EXPECT_EQ(a.cells[i].high, clean.cells[i].high != (c.changed == i && c.fault != Fault::Sample))
        << i;
  // Samples stop at the cell where the error was detected.
  EXPECT_EQ(a.samples.size(), c.fault == Fault::None ? 50u : c.kept);
}

// The defaults describe an error-active sender on the channel the fault settings apply to, with no
// lost contender and no sampling error.
Ending ending(Fault f, bool passive = false, bool applies = true,
              std::optional<uint64_t> last_drop = std::nullopt,
              std::optional<size_t> sampling = std::nullopt) {
  Ending e;
  e.inject = f;
  e.passive = passive;
  e.applies = applies;
  // A stuff fault has to lie after this cell. With 20 the first stuff bit behind it is at 23; with
  // 45 there is none, as the last is at 35, and the frame succeeds.
  e.last_drop = last_drop;
  e.sampling_error = sampling;
  return e;
}

// The error flag of 6 plus the overlap of 3 gives 9 cells.
const std::string kActive = "Flag 9, Delimiter 8, Intermission 3";
// Cell numbers come from the all-zero frame, where a stuff bit after every five cells shifts plain
// cell u to u + u / 5: the first DLC cell 15 lands at 18 and the first CRC cell 19 at 22. When a
// sampling error and an injected fault compete, the earlier cell wins, and at the same cell the
// sampling error does. A passive sender shows its own flag only until the others' active flag sets
// in, hence Passive 3, Flag 6 with an overlap of 3.
const std::vector<EndCase> kEnds = {
    {"success appends overload frames", ending(Fault::None), Fault::None, std::nullopt, 50,
     "Overload 6, OverloadDel 8, Overload 6, OverloadDel 8, Intermission 3", 2, 0},
    {"success off the fault channel", ending(Fault::None, false, false), Fault::None, std::nullopt,
     50, "Intermission 3", 0, 0},
    {"ack", ending(Fault::Ack), Fault::Ack, 41, 42, kActive, 0, 3},
    {"crc is detected at the ack delimiter", ending(Fault::Crc), Fault::Crc, 22, 43, kActive, 0, 3},
    {"form", ending(Fault::Form), Fault::Form, 40, 41, kActive, 0, 3},
    {"bit without payload hits the dlc", ending(Fault::Bit), Fault::Bit, 18, 19, kActive, 0, 3},
    {"stuff after cell 0", ending(Fault::Stuff), Fault::Stuff, 5, 6, kActive, 0, 3},
    {"stuff after the last drop-out", ending(Fault::Stuff, false, true, 20), Fault::Stuff, 23, 24,
     kActive, 0, 3},
    {"stuff without a target is not injected", ending(Fault::Stuff, false, true, 45), Fault::None,
     std::nullopt, 50, "Overload 6, OverloadDel 8, Overload 6, OverloadDel 8, Intermission 3", 2,
     0},
    {"passive with overlap", ending(Fault::Ack, true), Fault::Ack, 41, 42,
     "Passive 3, Flag 6, Delimiter 8, Intermission 3", 0, 3},
    {"passive off the fault channel", ending(Fault::Ack, true, false), Fault::Ack, 41, 42,
     "Passive 6, Delimiter 8, Intermission 3", 0, 0},
    {"active off the fault channel", ending(Fault::Ack, false, false), Fault::Ack, 41, 42,
     "Flag 6, Delimiter 8, Intermission 3", 0, 0},
    {"active with overlap 2", ending(Fault::Ack), Fault::Ack, 41, 42,
     "Flag 8, Delimiter 8, Intermission 3", 0, 2},
    {"sampling error before the target", ending(Fault::Ack, false, true, std::nullopt, 10),
     Fault::Sample, 10, 11, kActive, 0, 3},
    {"sampling error at the target", ending(Fault::Ack, false, true, std::nullopt, 41),
     Fault::Sample, 41, 42, kActive, 0, 3},
    {"target before the sampling error", ending(Fault::Ack, false, true, std::nullopt, 45),
     Fault::Ack, 41, 42, kActive, 0, 3},
    {"sampling error alone", ending(Fault::None, false, true, std::nullopt, 30), Fault::Sample, 30,
     31, kActive, 0, 3},
};

INSTANTIATE_TEST_SUITE_P(Table, Ends, ::testing::ValuesIn(kEnds), test::NameFromWhat());

TEST(FinishAttempt, BitFaultHitsTheFirstDataCellAndRemoteDlc) {
  Attempt data = cells_of(make_frame({1, 0x123, false}, {0xAA}));
  // The samples are filled in by hand because this test leaves out the sampling step.
  data.samples.assign(data.cells.size(), 80.0);
  finish_attempt(data, ending(Fault::Bit), timing(500, 2000));
  ASSERT_TRUE(data.changed);
  EXPECT_EQ(data.cells[*data.changed].field, Field::Data);

  // A remote frame has a length of 4 but no data cells, so the fault has to fall back to the DLC.
  Attempt remote = cells_of(make_frame({1, 0x123, false}, {}, false, false, 4));
  remote.samples.assign(remote.cells.size(), 80.0);
  finish_attempt(remote, ending(Fault::Bit), timing(500, 2000));
  ASSERT_TRUE(remote.changed);
  EXPECT_EQ(remote.cells[*remote.changed].field, Field::Dlc);
}

TEST(FinishAttempt, FdCrcFaultSkipsTheFixedStuffBit) {
  Attempt a = cells_of(make_frame({1, 0x220, false}, std::vector<uint8_t>(32, 1), true, true));
  a.samples.assign(a.cells.size(), 80.0);
  finish_attempt(a, ending(Fault::Crc), timing(500, 2000));
  ASSERT_TRUE(a.changed);
  EXPECT_EQ(a.cells[*a.changed].field, Field::Crc);
  // The cell before the target is the fixed stuff bit that opens the CRC. Inverting that one would
  // be another kind of error, so it must be passed over.
  EXPECT_EQ(a.cells[*a.changed - 1].field, Field::Fixed);
  // Detected at the ACK delimiter; the error frame is sent at the nominal rate.
  EXPECT_EQ(fields_from(a.cells, a.cells.size() - 19),
            "Ack 1, AckDel 1, Flag 6, Delimiter 8, Intermission 3");
  for (size_t i = a.cells.size() - 19; i < a.cells.size(); ++i) EXPECT_FALSE(a.cells[i].fast);
}

TEST(AttemptDuration, SlowAndFastCellsRoundedUp) {
  std::vector<Cell> cells(10, Cell{Field::Data, true, false});
  cells.resize(20, Cell{Field::Data, true, true});
  EXPECT_EQ(attempt_duration(cells, timing(500, 2000)), 25u);  // 10 x 2 + 10 x 0.5
  // The sum is rounded once at the end. Rounding each cell up would give 4 + 2 = 6 here instead of
  // 5.
  std::vector<Cell> two = {Cell{Field::Data, true, false}, Cell{Field::Data, true, true}};
  EXPECT_EQ(attempt_duration(two, timing(300, 700)), 5u);  // 3.33 + 1.43 = 4.76
  EXPECT_EQ(attempt_duration(std::span<const Cell>{}, timing(500, 2000)), 0u);
  // The smallest rates: 10 kbit/s is 100 µs a bit.
  EXPECT_EQ(attempt_duration(cells, timing(10, 10)), 2000u);
}

}  // namespace
}  // namespace kv::engine
