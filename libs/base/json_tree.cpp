#include "base/json_tree.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace quonvel::base {
namespace {

using json = nlohmann::json;
using Kind = JsonNode::Kind;

// Builds the tree from the parser's events. Only the innermost open container receives
// children, so the pointers on the stack (each the last element of its parent) stay valid
// while their parents grow.
class TreeBuilder {
 public:
  explicit TreeBuilder(int max_depth) : max_depth_(max_depth) {}

  bool null() { return add(JsonNode{}); }
  bool boolean(bool v) {
    JsonNode n;
    n.kind = Kind::Bool;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(json::number_integer_t v) {
    // The parser calls this only for texts with a minus sign.
    JsonNode n;
    n.kind = Kind::Int;
    n.int_value = v;
    n.text = fmt::format("{}", v);
    return add(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    JsonNode n;
    n.kind = Kind::Uint;
    n.uint_value = v;
    return add(std::move(n));
  }
  bool number_float(json::number_float_t, const json::string_t& text) {
    // Fractions, exponents and whole numbers beyond 64 bits all arrive here.
    JsonNode n;
    n.kind = Kind::Float;
    n.text = text;
    return add(std::move(n));
  }
  bool string(json::string_t& v) {
    JsonNode n;
    n.kind = Kind::String;
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool key(json::string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The library's text starts with its own exception tag; the rest is the useful part.
    std::string_view what = e.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception") && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    // The excerpt of the input it quotes may hold any bytes; the description stays UTF-8.
    return fail(to_valid_utf8(what));
  }

  JsonNode take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }
  // Places a finished value: as the root, an array element, or the value of the pending key.
  JsonNode* place(JsonNode&& n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return &root_;
    }
    JsonNode* parent = stack_.back();
    if (parent->kind == Kind::Object) parent->keys.push_back(std::move(pending_key_));
    parent->items.push_back(std::move(n));
    return &parent->items.back();
  }
  bool add(JsonNode&& n) {
    place(std::move(n));
    return true;
  }
  bool open(Kind kind) {
    if (static_cast<int>(stack_.size()) >= max_depth_) {
      return fail(fmt::format("nesting deeper than {} levels", max_depth_));
    }
    JsonNode n;
    n.kind = kind;
    stack_.push_back(place(std::move(n)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  int max_depth_;
  JsonNode root_;
  std::vector<JsonNode*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

std::expected<JsonNode, std::string> read_json_tree(std::string_view text, int max_depth) {
  TreeBuilder builder(max_depth);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return std::unexpected(to_valid_utf8(e.what()));
  }
  if (!ok || !builder.error().empty()) {
    return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return builder.take_root();
}

}  // namespace quonvel::base
