#include "formats/frame_csv.h"

#include <charconv>

#include "core/text.h"
#include "db/codec.h"
#include "db/text.h"
#include "records/hex.h"

namespace kv::formats {

namespace {

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string escape_char(std::string_view text, char c, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == c) out.append(replacement);
    else out.push_back(ch);
  }
  return out;
}

std::optional<std::string> signal_text(const Signal& signal, std::span<const uint8_t> payload) {
  auto v = codec::decode_value(signal, payload);
  if (!v) return std::nullopt;
  std::string out = signal.name;
  out += '=';
  out += db_text::plain_number(*v);
  out += ' ';
  out += signal.unit;
  return out;
}

std::vector<std::string> signal_texts(const Frame& frame, const Message& message) {
  std::vector<std::string> out;
  for (const Signal& s : message.fields) {
    auto active = codec::mux_active(message, s, frame.data.span());
    if (!active || !*active) continue;
    if (auto t = signal_text(s, frame.data.span())) out.push_back(std::move(*t));
  }
  return out;
}

Result<void> write_frame_csv(const Log& log, ByteSink& sink, uint64_t from, uint64_t to,
                             const std::vector<Message>& messages) {
  std::string row(kCsvHeader);
  row.push_back('\n');
  sink.write(row);
  for (size_t seq = 0; seq < log.frames.size(); ++seq) {
    const Frame& f = log.frames[seq];
    if (f.us < from || f.us > to) continue;
    std::string signals;
    if (!f.error && !f.remote()) {
      if (const Message* m = codec::find_message(messages, f.key)) {
        std::vector<std::string> texts = signal_texts(f, *m);
        for (size_t i = 0; i < texts.size(); ++i) {
          if (i) signals += " | ";
          signals += texts[i];
        }
      }
    }
    auto dlc = dlc_from_len(f.data.size());
    if (!dlc) return std::unexpected(std::move(dlc).error());
    row.clear();
    append_decimal(row, seq);
    row.push_back(',');
    char time[40];
    auto r = std::to_chars(time, time + sizeof time, static_cast<double>(f.us) / 1'000'000.0,
                           std::chars_format::fixed, 6);
    row.append(time, r.ptr);
    row.push_back(',');
    append_decimal(row, f.key.channel);
    row.push_back(',');
    row.append(dir_name(f.dir));
    row.append(",0x");
    append_upper_hex(row, f.key.id);
    row.push_back(',');
    row.append(flag(f.key.extended));
    row.push_back(',');
    row.append(flag(f.fd));
    row.push_back(',');
    append_decimal(row, f.remote() ? *f.remote() : *dlc);
    row.push_back(',');
    append_decimal(row, f.data.size());
    row.push_back(',');
    append_hex_bytes(row, f.data.span());
    row.append(",\"");
    row.append(escape_char(signals, '"', "\"\""));
    row.append("\",");
    row.append(flag(f.error));
    row.push_back(',');
    row.append(flag(f.brs));
    row.push_back(',');
    row.append(flag(f.remote().has_value()));
    row.push_back('\n');
    sink.write(row);
    if (sink.failed()) break;
  }
  return sink.status();
}

}  // namespace kv::formats
