#include "parser/footprint.h"

#include <algorithm>
#include <string_view>

namespace tamblix::parser {

namespace {

// Sizes of the host's objects (CPython 3.11, 64 bits), rounded up.
constexpr std::size_t ASCII_STR_HEADER = 48;   // sizeof(PyASCIIObject)
constexpr std::size_t COMPACT_STR_HEADER = 72; // sizeof(PyCompactUnicodeObject)
constexpr std::size_t POINTER = sizeof(void *);
// A lark Tree with its three attributes, and its children list without items.
constexpr std::size_t LARK_TREE = 128;
// A lark Token without its characters (a str subclass with eight slots),
// with the int objects of its positions.
constexpr std::size_t LARK_TOKEN = 330;

struct TextShape {
  std::size_t characters = 0;
  std::size_t width = 1; // bytes per character of the str
  bool ascii = true;
};

TextShape shape_of(std::string_view utf8) {
  TextShape shape;
  unsigned char widest = 0;
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    shape.characters += (byte & 0xC0) != 0x80;
    widest = std::max(widest, byte);
  }
  shape.ascii = widest < 0x80;
  // Lead bytes C2 and C3 begin the characters up to U+00FF (one byte each).
  shape.width = widest < 0xC4 ? 1 : widest < 0xF0 ? 2 : 4;
  return shape;
}

std::size_t characters_bytes(const TextShape &shape) {
  return (shape.characters + 1) * shape.width;
}

std::size_t str_bytes(const TextShape &shape) {
  return (shape.ascii ? ASCII_STR_HEADER : COMPACT_STR_HEADER) + characters_bytes(shape);
}

} // namespace

std::size_t formula_bytes(const Formula &formula, int width, bool ascii) {
  // A node with a token may keep a value made from its text (a name, a
  // string, a number no larger than the str of its digits): at most a str of
  // as many characters as the token has bytes, each as wide as the widest
  // character of the formula.
  const std::size_t tokens = formula.token_count;
  const std::size_t header = ascii ? ASCII_STR_HEADER : COMPACT_STR_HEADER;
  const auto bytes_per_character = static_cast<std::size_t>(width);
  return formula.storage_bytes() + tokens * (header + bytes_per_character) +
         formula.source.size() * bytes_per_character;
}

std::size_t lark_node_bytes(const Node &node) {
  std::size_t bytes = LARK_TREE + POINTER * (node.child_count + node.has_token);
  if (node.has_token) {
    // The token keeps its characters apart from the object, and its value
    // is a str of its own.
    const TextShape shape = shape_of(node.token.text());
    bytes += LARK_TOKEN + characters_bytes(shape) + str_bytes(shape);
  }
  return bytes;
}

} // namespace tamblix::parser
