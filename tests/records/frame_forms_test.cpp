// Key, Dir, Frame and Mark: reading over both sources, the exact bytes of the three written
// forms, and the error-frame record of the ASC dialect's comment lines.
#include "records/frame_forms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "read_helpers.h"
#include "records/error_frame.h"
#include "support/fails_with.h"
#include "support/scratch.h"

namespace kv {
namespace {

using kv::test::FailsWith;

using records::testing::check_rows;
using records::testing::via_text;
using records::testing::via_tree;

TEST(KeyForms, Reading) {
  check_rows<Key>({
      {R"({"channel":1,"id":385})", "~", R"(OK {"channel":1,"id":385,"extended":false})"},
      {"[1,385]", "~", R"(OK {"channel":1,"id":385,"extended":false})"},
      {"[1,291,true]", "~", R"(OK {"channel":1,"id":291,"extended":true})"},
      {R"({"channel":1,"id":5,"note":true})", "~", R"(OK {"channel":1,"id":5,"extended":false})"},
      {R"({"id":5})", "~", "ERR missing field `channel` at line 1 column 8"},
      {R"({"channel":1})", "~", "ERR missing field `id` at line 1 column 13"},
      {R"({"id":1,"id":2})", R"(ERR missing field `channel`)",
       "ERR duplicate field `id` at line 1 column 13"},
      {R"({"channel":1,"channel":2,"id":5})", R"(OK {"channel":2,"id":5,"extended":false})",
       "ERR duplicate field `channel` at line 1 column 23"},
      {R"({"channel":1.0,"id":5})", "~",
       "ERR invalid type: floating point `1.0`, expected u16 at line 1 column 15"},
      {R"({"channel":70000,"id":5})", "~",
       "ERR invalid value: integer `70000`, expected u16 at line 1 column 17"},
      {R"({"channel":-1,"id":5})", "~",
       "ERR invalid value: integer `-1`, expected u16 at line 1 column 14"},
      {R"({"channel":1,"id":5,"extended":null})", "~",
       "ERR invalid type: null, expected a boolean at line 1 column 35"},
      {"[1]", "~", "ERR invalid length 1, expected struct Key with 3 elements at line 1 column 3"},
      {"[1,5,true,0]", "ERR invalid length 4, expected fewer elements in array",
       "ERR trailing characters at line 1 column 11"},
      {"[1,]", "", "ERR trailing comma at line 1 column 4"},
      {"null", "~", "ERR invalid type: null, expected struct Key at line 1 column 4"},
      {R"({"channel":1,"id":5} x)", "", "ERR trailing characters at line 1 column 22"},
      {"{\"channel\":1,\"id\":5}\n \n", "~", R"(OK {"channel":1,"id":5,"extended":false})"},
      {"{\n\"channel\":1}", "~", "ERR missing field `id` at line 2 column 12"},
  });
}

TEST(KeyForms, Triple) {
  auto ok = key_from_triple(*json::parse("[1,385,true]"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Key{1, 385, true}));
  EXPECT_THAT(key_from_triple(*json::parse("[1,385]")),
              FailsWith("invalid length 2, expected a tuple of size 3"));
  EXPECT_THAT(key_from_triple(*json::parse(R"({"channel":1,"id":385})")),
              FailsWith("invalid type: map, expected a tuple of size 3"));
  EXPECT_THAT(key_from_triple(*json::parse("[1,385,false,0]")),
              FailsWith("invalid length 4, expected fewer elements in array"));
  EXPECT_THAT(read_key_json(json::Value()), FailsWith("invalid type: null, expected struct Key"));
}

TEST(DirForms, CaseNames) {
  EXPECT_EQ(*dir_variant_from_str("?"), Dir::Unknown);
  EXPECT_THAT(dir_variant_from_str("RX"),
              FailsWith("unknown variant `RX`, expected one of `Rx`, `Tx`, `?`"));
  EXPECT_EQ(*read_dir_json(*json::parse(R"({"Tx":null})")), Dir::Tx);
  EXPECT_EQ(json::to_compact(write_dir_json(Dir::Unknown)), R"("?")");
  std::string out;
  json::StringSink s{out};
  write_dir_entry(s, "dir", Dir::Tx, true);
  write_dir_entry(s, "back", Dir::Rx, false);
  EXPECT_EQ(out, R"("dir":"Tx","back":"Rx")");
}

std::string frame_obj(std::string_view extra_last = "", std::string_view dir = R"("Rx")") {
  return R"({"key":{"channel":1,"id":385},"us":10,"original":null,"dir":)" + std::string(dir) +
         R"(,"fd":false,"brs":false,"error":false,"data":[1,2],"source":"s")" +
         std::string(extra_last) + "}";
}
constexpr std::string_view kFrameOut =
    R"({"key":{"channel":1,"id":385,"extended":false},"us":10,"original":null,"dir":"Rx","fd":false,)"
    R"("brs":false,"error":false,"data":[1,2],"source":"s"})";

TEST(FrameForms, Reading) {
  const std::string ok = "OK " + std::string(kFrameOut);
  std::string remote0 = ok;
  remote0.replace(remote0.find(R"("data")"), 0, R"("remote":0,)");
  const std::string arr10 = R"([[1,385],10,null,"Rx",false,false,false,null,[1,2],"s"])";
  const std::string arr9 = R"([[1,385],10,null,"Rx",false,false,false,[1,2],"s"])";
  const std::string arr7 = R"([[1,385],10,null,"Rx",false,false,false])";
  check_rows<Frame>({
      {frame_obj(), "~", ok},
      {frame_obj(R"(,"remote":0)"), "~", remote0},
      {arr10, "~", ok},
      {arr9, "~", "ERR invalid type: sequence, expected u8 at line 1 column 41"},
      {arr7, "~",
       "ERR invalid length 8, expected struct Frame with 10 elements at line 1 column 40"},
      {R"([[1,385],10])", "~",
       "ERR invalid length 2, expected struct Frame with 10 elements at line 1 column 12"},
      {frame_obj(R"(,"source":5)"), "", "ERR duplicate field `source` at line 1 column 137"},
      {frame_obj("", R"("RX")"), "~",
       "ERR unknown variant `RX`, expected one of `Rx`, `Tx`, `?` at line 1 column 64"},
      {frame_obj("", R"({"Tx":null})"), "~",
       "OK " +
           [] {
             std::string s(kFrameOut);
             s.replace(s.find(R"("Rx")"), 4, R"("Tx")");
             return s;
           }()},
      {frame_obj("", "1"), "ERR invalid type: integer `1`, expected string or map",
       "ERR expected value at line 1 column 61"},
      {R"({"key":[1,2],"us":"x","data":5})", "ERR invalid type: integer `5`, expected a sequence",
       "ERR invalid type: string \"x\", expected u64 at line 1 column 21"},
      {R"({"key":[1,2],"us":1,"dir":"Rx","fd":false,"brs":false,"error":false,"data":[]})", "~",
       "ERR missing field `source` at line 1 column 78"},
      {R"({"key":[1,2],"us":1,"dir":"Rx","fd":false,"brs":false,"error":false,"data":"01 02","source":""})",
       "~", "ERR invalid type: string \"01 02\", expected a sequence at line 1 column 82"},
      {R"({"key":[1,2],"us":1,"dir":"Rx","fd":false,"brs":false,"error":false,"data":[1,256],"source":""})",
       "~", "ERR invalid value: integer `256`, expected u8 at line 1 column 82"},
      {R"({"key":[1,2],"us":1,"dir":"Rx","fd":false,"brs":false,"error":false,"data":[],"source":5})",
       "~", "ERR invalid type: integer `5`, expected a string at line 1 column 89"},
      {R"({"key":{"channel":1},"us":1})", "~", "ERR missing field `id` at line 1 column 20"},
      {"5", "~", "ERR invalid type: integer `5`, expected struct Frame at line 1 column 1"},
  });
  // A frame without original and remote reads with none for both; 100 bytes read unchecked.
  std::string big =
      R"({"key":[1,2],"us":1,"dir":"Rx","fd":true,"brs":false,"error":false,"source":"","data":[)";
  for (int i = 0; i < 100; ++i) big += (i ? ",7" : "7");
  big += "]}";
  auto f = read_frame_json(*json::parse(big));
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->original());
  EXPECT_FALSE(f->remote());
  EXPECT_EQ(f->data.size(), 100u);
  json::Reader<json::BufferSource> r{json::BufferSource(big)};
  auto g = read_frame_json(r);
  ASSERT_TRUE(g);
  EXPECT_EQ(*f, *g);
}

TEST(MarkForms, Reading) {
  const std::string ok = R"(OK {"us":0,"end":-1,"name":"启动"})";
  check_rows<Mark>({
      {R"({"us":0,"end":-1,"name":"启动"})", "~", ok},
      {R"([0,-1,null,null,"启动"])", "~", ok},
      {R"([0,-1,5,7,"A"])", "~", R"(OK {"us":0,"end":-1,"cursor_b":5,"anchor":7,"name":"A"})"},
      {R"([0,-1,"启动"])", "~",
       "ERR invalid type: string \"启动\", expected u64 at line 1 column 14"},
      {"[10,-1]", "~",
       "ERR invalid length 4, expected struct Mark with 5 elements at line 1 column 7"},
      {"[10,-1,null,null]", "~",
       "ERR invalid length 4, expected struct Mark with 5 elements at line 1 column 17"},
      {"[10]", "~",
       "ERR invalid length 1, expected struct Mark with 5 elements at line 1 column 4"},
      {R"({"us":-1,"end":-1,"name":"A"})", "~",
       "ERR invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {R"({"us":1,"end":-1,"anchor":-2,"name":"A"})", "~",
       "ERR invalid value: integer `-2`, expected usize at line 1 column 29"},
      {R"({"us":1,"name":"A"})", "~", "ERR missing field `end` at line 1 column 19"},
      {"true", "~", "ERR invalid type: boolean `true`, expected struct Mark at line 1 column 4"},
  });
  auto list = read_mark_list(*json::parse(R"([{"us":0,"end":-1,"name":"a"},[5,9,6,null,"b"]])"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1], (Mark{5, 9, 6, std::nullopt, "b"}));
  EXPECT_THAT(read_mark_list(json::Value(json::Object{})),
              FailsWith("invalid type: map, expected a sequence"));
}

// A sink writing straight into a file, as the buffered file writer does.
struct FileSink {
  std::FILE* f;
  void write(std::string_view s) { std::fwrite(s.data(), 1, s.size(), f); }
  void put(char c) { std::fputc(c, f); }
};

template <class T> std::string through_file(const T& v) {
  std::FILE* f = std::tmpfile();
  FileSink s{f};
  records::write_compact(s, v);
  std::string out(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

template <class T>
void round_trip(const T& v, std::string_view compact, std::string_view value_form) {
  EXPECT_EQ(records::to_compact(v), compact);
  EXPECT_EQ(through_file(v), compact);
  json::Value tree = records::to_value(v);
  EXPECT_EQ(json::to_compact(tree), value_form);
  auto from_text = records::read_document<T>(compact);
  ASSERT_TRUE(from_text) << from_text.error().joined();
  EXPECT_EQ(*from_text, v);
  auto from_tree = records::read_json<T>(tree);
  ASSERT_TRUE(from_tree) << from_tree.error().joined();
  EXPECT_EQ(*from_tree, v);
}

TEST(FrameWrittenForms, Key) {
  Key k{1, 0x181, false};
  round_trip(k, R"({"channel":1,"id":385,"extended":false})",
             R"({"channel":1,"extended":false,"id":385})");
  EXPECT_EQ(json::to_compact(write_key_json(k)), R"({"channel":1,"extended":false,"id":385})");
  std::string out;
  json::StringSink s{out};
  write_key_json(s, k);
  EXPECT_EQ(out, R"({"channel":1,"id":385,"extended":false})");
}

TEST(FrameWrittenForms, Frame) {
  Frame f;
  f.key = {1, 0x181, false};
  f.us = 1000;
  f.data = {1, 2, 255};
  f.source = SharedText("台架手动发送");
  round_trip(
      f,
      R"({"key":{"channel":1,"id":385,"extended":false},"us":1000,"original":null,"dir":"Rx","fd":false,)"
      R"("brs":false,"error":false,"data":[1,2,255],"source":"台架手动发送"})",
      R"({"brs":false,"data":[1,2,255],"dir":"Rx","error":false,"fd":false,)"
      R"("key":{"channel":1,"extended":false,"id":385},"original":null,"source":"台架手动发送","us":1000})");
  Frame r;
  r.key = {2, 0x1D000000, true};
  r.us = 5;
  r.set_original(990);
  r.dir = Dir::Unknown;
  r.set_remote(3);
  r.source = SharedText("a\"\\\n\x01");
  round_trip(
      r,
      R"({"key":{"channel":2,"id":486539264,"extended":true},"us":5,"original":990,"dir":"?","fd":false,)"
      R"("brs":false,"error":false,"remote":3,"data":[],"source":"a\"\\\n\u0001"})",
      R"({"brs":false,"data":[],"dir":"?","error":false,"fd":false,"key":{"channel":2,"extended":true,)"
      R"("id":486539264},"original":990,"remote":3,"source":"a\"\\\n\u0001","us":5})");
  EXPECT_EQ(json::to_compact(write_frame_json(r)), json::to_compact(records::to_value(r)));
  // The greatest original time is a time like any other, never taken for none.
  r.set_original(UINT64_MAX);
  const std::string greatest = json::to_compact(write_frame_json(r));
  EXPECT_NE(greatest.find(R"("original":18446744073709551615,)"), std::string::npos) << greatest;
  auto back = read_frame_json(*json::parse(greatest));
  ASSERT_TRUE(back) << back.error().joined();
  EXPECT_EQ(*back, r);
}

TEST(FrameWrittenForms, Mark) {
  round_trip(Mark{0, -1, std::nullopt, std::nullopt, "启动"}, R"({"us":0,"end":-1,"name":"启动"})",
             R"({"end":-1,"name":"启动","us":0})");
  round_trip(Mark{10, 20, 15, 7, "B"}, R"({"us":10,"end":20,"cursor_b":15,"anchor":7,"name":"B"})",
             R"({"anchor":7,"cursor_b":15,"end":20,"name":"B","us":10})");
}

TEST(FrameLists, BufferAndFileGiveTheSame) {
  std::string doc =
      "[" + frame_obj() + ",\n" + R"([[3,7,true],1,2,"Tx",true,true,false,null,[9],"x"])" + "]";
  json::Reader<json::BufferSource> br{json::BufferSource(doc)};
  auto a = parse_frame_list(br);
  ASSERT_TRUE(a) << a.error().joined();
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ((*a)[1].key, (Key{3, 7, true}));
  EXPECT_EQ((*a)[1].original(), 2u);

  const kv::test::ScratchDir scratch;
  auto src = json::FileSource::open(scratch.write("frames.json", doc));
  ASSERT_TRUE(src);
  json::Reader<json::FileSource> fr{std::move(*src)};
  auto b = parse_frame_list(fr);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);

  std::string bad =
      "[" + frame_obj() + ",\n" + R"([[3,7,true],1,2,"Tx",true,true,false,null,[9]])" + "]";
  json::Reader<json::BufferSource> r2{json::BufferSource(bad)};
  EXPECT_THAT(
      parse_frame_list(r2),
      FailsWith("invalid length 9, expected struct Frame with 10 elements at line 2 column 46"));
  json::Reader<json::BufferSource> r3{json::BufferSource("{}")};
  EXPECT_THAT(parse_mark_list(r3),
              FailsWith("invalid type: map, expected a sequence at line 1 column 1"));
  json::Reader<json::BufferSource> r4{json::BufferSource(R"( "plan-tx" )")};
  auto shared = frame_source_from_text(r4);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->view(), "plan-tx");
  json::Reader<json::BufferSource> r5{json::BufferSource("[1,2,3]")};
  EXPECT_EQ(parse_byte_list(r5)->size(), 3u);
}

TEST(FramePayloads, NoHeapForClassicFrames) {
  auto f = records::read_document<Frame>(frame_obj());
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->data.on_heap());
  std::string fd =
      R"({"key":[1,2],"us":1,"dir":"Rx","fd":true,"brs":true,"error":false,"source":"","data":[)";
  for (int i = 0; i < 64; ++i) fd += (i ? ",1" : "1");
  fd += "]}";
  auto g = records::read_document<Frame>(fd);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->data.size(), 64u);
}

// ---- the error-frame record ----

TEST(ErrorFrameRecord, Reading) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  auto show = [](const Result<ErrorFrameRecord>& r) -> std::string {
    if (!r) return "ERR " + r.error().joined();
    return "OK " + write_frame_array(r->key, r->dir, r->fd, r->brs, r->data.span());
  };
  const Case cases[] = {
      {R"([{"channel":1,"id":291,"extended":false},"Rx",false,false,[]])",
       R"(OK [{"channel":1,"id":291,"extended":false},"Rx",false,false,[]])"},
      {R"( [[1,291],"Tx",true,true,[1,2]] )",
       R"(OK [{"channel":1,"id":291,"extended":false},"Tx",true,true,[1,2]])"},
      {R"([[1,291],{"?":null},false,false,[]])",
       R"(OK [{"channel":1,"id":291,"extended":false},"?",false,false,[]])"},
      {R"({"key":1})", "ERR invalid type: map, expected a tuple of size 5 at line 1 column 1"},
      {R"("x")", "ERR invalid type: string \"x\", expected a tuple of size 5 at line 1 column 3"},
      {R"([[1,291],"Rx",false,false])",
       "ERR invalid length 4, expected a tuple of size 5 at line 1 column 26"},
      {"[]", "ERR invalid length 0, expected a tuple of size 5 at line 1 column 2"},
      {"", "ERR EOF while parsing a value at line 1 column 0"},
      {"  ", "ERR EOF while parsing a value at line 1 column 2"},
      {R"([[1,291],"Rx",false,false,[],0])", "ERR trailing characters at line 1 column 30"},
      {R"([[1,291],"Rx",false,false,[],])", "ERR trailing comma at line 1 column 30"},
      {R"([[1,291],"Rx",false,false,[]]x)", "ERR trailing characters at line 1 column 30"},
      {R"([[1,291],"Rx",false,false,[0,256]])",
       "ERR invalid value: integer `256`, expected u8 at line 1 column 33"},
      {R"([[1],"Rx",false,false,[]])",
       "ERR invalid length 1, expected struct Key with 3 elements at line 1 column 4"},
      {R"([{"id":1},"Rx",false,false,[]])", "ERR missing field `channel` at line 1 column 9"},
      {R"([[1,291],"rx",false,false,[]])",
       "ERR unknown variant `rx`, expected one of `Rx`, `Tx`, `?` at line 1 column 13"},
      {R"([[1,291],{"Rx":{}},false,false,[]])",
       "ERR invalid type: map, expected unit at line 1 column 16"},
      {R"([[1,291],"Rx",0,false,[]])",
       "ERR invalid type: integer `0`, expected a boolean at line 1 column 16"},
      {"[[1,291],\n\"Rx\",false,false,5]",
       "ERR invalid type: integer `5`, expected a sequence at line 2 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(read_frame_array(c.text)), c.want) << c.text;
}

TEST(ErrorFrameRecord, Written) {
  const uint8_t bytes[] = {0, 17, 255};
  std::string t = write_frame_array({9, 0x1ABCDE, true}, Dir::Tx, true, false, bytes);
  EXPECT_EQ(t, R"([{"channel":9,"id":1752286,"extended":true},"Tx",true,false,[0,17,255]])");
  auto back = read_frame_array(t);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back,
            (ErrorFrameRecord{{9, 0x1ABCDE, true}, Dir::Tx, true, false, Payload{0, 17, 255}}));
}

}  // namespace
}  // namespace kv
