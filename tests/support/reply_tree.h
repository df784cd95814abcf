// A reply as the front-end receives it: its written text read back as a tree. Replies carry a
// whole database or a log's marks as text already written (raw values, which have no members to
// look at); read back, they are trees like the rest.
//
//   const json::Value ws = reply_tree(*answer_request(app, "init", arg));
//   ws.find("db")->find("messages")->as_array().size();
#pragma once

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace kv::test {

inline json::Value reply_tree(const json::Value& reply) {
  auto tree = json::parse(json::to_compact(reply));
  EXPECT_TRUE(tree) << "a reply that does not read back: " << json::to_compact(reply);
  return tree ? *tree : json::Value();
}

}  // namespace kv::test
