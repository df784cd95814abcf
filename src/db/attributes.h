// Attribute definitions and values in the manner of DBC files: what a value text means for each
// kind, how values and defaults are checked against their definition, what makes a definition
// valid, and the DBC statements that carry them (CM_, BA_DEF_, BA_DEF_DEF_, BA_, SIG_VALTYPE_).
// Pure functions; nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "records/db.h"

namespace kv::attributes {

// The number behind a value text of an "INT", "HEX" or "FLOAT" attribute ("0x1F", "-3", "2.5");
// "未知属性类型" for another kind, "属性必须为有限数值" for an infinite or NaN float.
Result<double> parse_attr_value(std::string_view kind, std::string_view text);
// A value (or, with `is_default`, the default) against its definition.
Result<void> check_attr_value(const Definition& def, std::string_view text, bool is_default);
// Name, scope, kind, arguments, default; failures after the name under the context "属性 {}".
Result<void> check_definition(std::string_view name, const Definition& def);
// Every value of one object's bag against the catalog's definitions and the expected scope
// ("" network, "BU_" node, "BO_" message, "SG_" signal).
Result<void> check_props(const std::map<std::string, Definition>& definitions,
                         std::string_view scope, const Props& props);

// No definitions, no network comment or values, no node entries.
bool catalog_empty(const Catalog& catalog);

// ---- DBC text ----

// The identifier a DBC file gives a message: bit 31 set for an extended identifier.
uint32_t dbc_id(const Key& key);
// The first message whose DBC identifier equals `id`.
Message* find_dbc_message(std::vector<Message>& messages, uint32_t id);

// A DBC string literal: backslashes doubled, quotes escaped, the whole between double quotes.
std::string quote_dbc(std::string_view text);
// Appends the comment line and the attribute value lines of one object. `target` is "" for the
// network, "BU_ <node>", "BO_ <id>" or "SG_ <id> <signal>".
void write_props(std::string& out, const Catalog& catalog, std::string_view target,
                 const Props& props);

// One collected comment or attribute statement of a DBC text: its first line and its text (the
// lines it spans joined by line feeds, ending in ";").
struct Statement {
  size_t line = 0;
  std::string text;
};

// Words of a statement without its final ";": white space, "," and ":" separate; quoted words
// keep everything inside, with \" and \\ unescaped. "属性引号未闭合" when a quote is left open.
Result<std::vector<std::string>> split_words(std::string_view text);

// The quote state of a statement text fed piece by piece, by the rules of split_words, so that a
// ";" inside a quoted word never ends a statement (a comment may hold line breaks and ";").
class QuoteScanner {
 public:
  void feed(std::string_view piece);
  bool in_quote() const { return state_ == State::Quote || state_ == State::Escape; }

 private:
  enum class State { Between, Bare, Quote, Escape };
  State state_ = State::Between;
};

// Reads the collected statements into a catalog, the messages' and signals' props and the
// signals' float types; appends warnings for environment-variable statements. `left_out`, when
// given, is a message read from the text but kept out of `messages` (the pseudo-message of
// unplaced signals): statements may name it and its signals and apply to it as to any message.
Result<Catalog> read_attribute_statements(const std::vector<Statement>& statements,
                                          std::vector<Message>& messages,
                                          std::vector<std::string>& warnings,
                                          Message* left_out = nullptr);

}  // namespace kv::attributes
