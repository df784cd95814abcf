// A large text log read on many threads with the one line loop (formats/line_reader). The source is
// cut into slices of whole lines; the first is read on the calling thread, the others ahead on
// workers, each under the state the first slice left (a format's readers carry state from line to
// line: notes for the next frame, a TRC layout, a capture start), and they are joined in file
// order. Joining a slice checks what it took for granted against the true state at its start and
// fixes what only shifts (times placed at the latest time, a clock's day, the first frame's time);
// a slice whose guess did not hold, or that failed, is read again under the true state on the
// calling thread. So the log, and the first failure with its line, are those that reading the
// lines one by one gives, whatever the thread count.
//
// A slice holds the lines that start in its nominal byte range [a, b): it begins after the first
// line feed at or after a - 1 and ends after the line feed that ends its last line, so no line and
// no CR LF pair is ever cut, and a line longer than the cap is cut only after the cap, where the
// line loop refuses it as it would in one piece.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/pages.h"
#include "core/parallel.h"
#include "core/shared_text.h"
#include "formats/byte_stream.h"
#include "formats/frame_placer.h"
#include "formats/line_reader.h"
#include "formats/log.h"
#include "formats/progress.h"
#include "formats/read_options.h"
#include "records/payload.h"

namespace kv::formats {

// The lines of a source that start in [a, b) (b == kToEnd: every line from a on).
struct LineSlice {
  static constexpr uint64_t kToEnd = UINT64_MAX;
  uint64_t begin = 0, end = 0;  // byte offsets in the source
  std::string_view view;        // the bytes, when the source is a block in memory
  std::string storage;          // else a copy read from the file
  bool owned = false;
  size_t text_at = 0;  // where the slice starts inside `storage`
  std::string_view text() const {
    return owned ? std::string_view(storage).substr(text_at, end - begin) : view;
  }
};
Result<LineSlice> slice_lines(const ByteStream& source, uint64_t a, uint64_t b);

// What a format's per-line parse offers for reading slices ahead:
//   typename P::State                            what crosses a slice edge
//   P(const State& in, uint64_t latest_us, bool ahead, SharedText source)
//                                                in: the state at the slice's start (ahead: a guess
//                                                made from the first slice); latest_us: the log's
//                                                latest time before it (ahead: unknown, 0)
//   LineResult line(std::string_view text)       one cleaned line
//   Log log                                      the slice's frames and marks
//   PayloadArena arena                           where its long payloads go (lent by the reader)
//   bool index                                   whether frames go to the index as they come (the
//                                                reader clears it and indexes once at the end)
//   bool settle(const State& truth, const Log& before)
//                                                ahead only: fits the frames to the true state at
//                                                the start, or false when the slice must be read
//                                                again under it; the log's latest_us is then that
//                                                of its frames once retimed
//   Retime retime() const                        what settle left for placing to change in every
//                                                frame's time (formats/frame_placer)
//   State state() const                          the state at the slice's end
//
// `head` is the parse of the whole source, already under the source's initial state; it reads the
// first slice and receives every frame and mark. `rules` as for the one-piece read. Result: the
// state at the source's end.
//
// A source may be one of several read in turn, each under the state the one before ended with (a
// log held inside another file, handed over in groups of whole lines): `place` then says how many
// lines came before it, so that its lines are numbered on, and leaves the index to whoever reads
// the last; `lines_read` gets the count of its own lines.
struct TextPlace {
  uint64_t lines_before = 0;
  bool index = true;
};

// A parse under `truth` that takes over `from`'s log and arena, leaving the index to the end: how
// reading goes on from a state other than the one `from` reached.
template <class P> P resumed_parse(P& from, const typename P::State& truth, std::string_view name) {
  P p(truth, from.log.latest_us, false, SharedText(name));
  p.index = false;
  p.log = std::move(from.log);
  p.arena = std::move(from.arena);
  return p;
}

template <class P>
Result<typename P::State> read_in_slices(ByteStream& source, std::string_view name,
                                         const LineRules& rules, const Progress& progress,
                                         uint64_t total, const ReadOptions& options, P& head,
                                         const TextPlace& place = {},
                                         uint64_t* lines_read = nullptr) {
  const uint64_t size = source.size();
  const uint64_t s = std::max<uint64_t>(options.slice, 1);
  const size_t count = static_cast<size_t>((size + s - 1) / s);
  auto nominal_end = [&](size_t j) { return j + 1 >= count ? LineSlice::kToEnd : (j + 1) * s; };
  // A slice is no input's end: the final progress call is ours.
  LineRules slice_rules = rules;
  slice_rules.again_at_end = false;
  auto read_slice = [&](const LineSlice& slice, P& parser, uint64_t first_line, const Progress& p) {
    ByteStream lines = ByteStream::memory(slice.text());
    LineReader reader(lines, name, slice_rules, first_line);
    Result<void> r = reader.run(p, total, parser.log.frames,
                                [&](std::string_view text, uint64_t) { return parser.line(text); });
    return std::pair(std::move(r), reader.lines() - first_line);
  };

  head.index = false;  // the whole log is indexed once at the end
  LineSlice first = KV_TRY(slice_lines(source, 0, nominal_end(0)));
  auto [head_read, head_lines] = read_slice(first, head, place.lines_before, progress);
  KV_CHECK(std::move(head_read));
  uint64_t lines = place.lines_before + head_lines, done = first.end;
  typename P::State truth = head.state();
  const typename P::State guess = truth;

  struct Piece {
    Result<LineSlice> slice;
    std::optional<P> parser;
    bool read = false;  // the slice was read through without a failure
    uint64_t lines = 0;
  };
  const size_t workers = std::min(worker_count(count - 1), options.pool());
  // One arena per thread at a time, each filling its block across slices; the slices' frame
  // lists are reused once placed.
  Spares<PayloadArena> arenas;
  Spares<Log> logs;
  FramePlacer placer(head.log, logs);
  // The frame list grows on this thread; the workers fault its pages in ahead of it.
  FaultAhead ahead;
  auto publish = [&] { ahead.publish_room(head.log.frames); };
  publish();
  Result<void> outcome;
  // The slice's frames are in the log: the state and count it ends with, and the progress call,
  // which after the last slice has every frame.
  auto joined = [&](const LineSlice& slice, uint64_t n) {
    publish();
    lines += n;
    done = std::max(done, slice.end);
    if (slice.end >= size) placer.finish();
    if (progress && !progress(total, done, placer.placed())) {
      outcome = fail(std::string(kCancelled));
      return false;
    }
    return true;
  };
  // A slice read under the true state straight into the log, on this thread.
  auto read_here = [&](const LineSlice& slice) {
    placer.finish();
    P parser = resumed_parse(head, truth, name);
    auto [r, n] = read_slice(slice, parser, lines, Progress{});
    head.log = std::move(parser.log);
    head.arena = std::move(parser.arena);
    if (!r) {
      outcome = std::move(r);
      return false;
    }
    truth = parser.state();
    return joined(slice, n);
  };
  run_in_order(
      // Slices of some 100 KiB with their frames: a wide window hides a slow one at little cost.
      count - 1, 2 * workers,
      [&](size_t k, const std::atomic<bool>&) {
        Piece piece;
        piece.slice = slice_lines(source, (k + 1) * s, nominal_end(k + 1));
        if (!piece.slice) return piece;
        piece.parser.emplace(guess, 0, true, SharedText(name));
        piece.parser->index = false;
        piece.parser->log = logs.take();
        piece.parser->arena = arenas.take();
        auto [r, n] = read_slice(*piece.slice, *piece.parser, 0, Progress{});
        arenas.put(std::move(piece.parser->arena));
        piece.read = r.has_value();
        piece.lines = n;
        return piece;
      },
      [&](size_t, Piece piece) {
        if (!piece.slice) {
          outcome = std::unexpected(std::move(piece.slice.error()));
          return false;
        }
        if (!piece.read || !piece.parser->settle(truth, head.log)) {
          return read_here(*piece.slice);
        }
        truth = piece.parser->state();
        placer.add(std::move(piece.parser->log), piece.parser->retime());
        return joined(*piece.slice, piece.lines);
      },
      [&](size_t k) {
        Result<LineSlice> slice = slice_lines(source, (k + 1) * s, nominal_end(k + 1));
        if (!slice) {
          outcome = std::unexpected(std::move(slice.error()));
          return false;
        }
        return read_here(*slice);
      },
      workers,
      [&] {
        placer.help();
        ahead.help();
      });
  placer.finish();
  KV_CHECK(std::move(outcome));
  if (lines_read) *lines_read = lines - place.lines_before;
  if (place.index) index_frames(head.log, workers);
  if (rules.again_at_end && !head.log.frames.empty() && progress &&
      !progress(total, done, head.log.frames))
    return fail(std::string(kCancelled));
  return truth;
}

}  // namespace kv::formats
