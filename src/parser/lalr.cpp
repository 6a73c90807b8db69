#include "parser/lalr.h"

#include <array>
#include <vector>

#include "parser/parse_table.h"

namespace tamblix::parser {

namespace {

using table::ACTIONS;
using table::GOTOS;
using table::RULES;
using table::STATE_COUNT;
using table::TERMINAL_COUNT;

constexpr int END = 0; // the end-of-input terminal

constexpr TerminalMask bit(int terminal) { return TerminalMask{1} << terminal; }

struct StateMasks {
  // Terminals with an action in each state (the parser's choices).
  std::array<TerminalMask, STATE_COUNT> actions{};
  // Terminals the contextual lexer of each state reads.
  std::array<TerminalMask, STATE_COUNT> lexed{};
  // Terminals a lexer error names as allowed: those lexed, less the literals
  // read through a pattern terminal.
  std::array<TerminalMask, STATE_COUNT> allowed{};
};

StateMasks state_masks() {
  StateMasks m;
  for (int s = 0; s < STATE_COUNT; ++s) {
    TerminalMask embedded = 0;
    for (int t = 0; t < TERMINAL_COUNT; ++t)
      if (ACTIONS[s][t]) m.actions[s] |= bit(t);
    m.lexed[s] = m.actions[s] & ~bit(END);
    for (int t = 0; t < TERMINAL_COUNT; ++t)
      if (m.lexed[s] & bit(t)) embedded |= table::EMBEDDED[t];
    m.allowed[s] = m.lexed[s] & ~embedded;
  }
  return m;
}
const StateMasks MASKS = state_masks();

// Whether the parser, from `stack`, would take `terminal` after the
// reductions it triggers: shift it, or for the end of input reach the end
// state (lark's test for the terminals it accepts).
bool accepts_terminal(std::vector<int> stack, int terminal) {
  for (;;) {
    int action = ACTIONS[stack.back()][terminal];
    if (action == 0) return false;
    if (action > 0) return true;
    const table::Rule &rule = RULES[-action - 1];
    stack.resize(stack.size() - rule.length);
    stack.push_back(GOTOS[stack.back()][rule.lhs]);
    if (terminal == END && stack.back() == table::END_STATE) return true;
  }
}

TerminalMask accepted_terminals(const std::vector<int> &stack) {
  TerminalMask accepted = 0;
  for (int t = 0; t < TERMINAL_COUNT; ++t)
    if (ACTIONS[stack.back()][t] && accepts_terminal(stack, t)) accepted |= bit(t);
  return accepted;
}

TokenType tree_token_type(int terminal) {
  std::string_view name = table::TERMINALS[terminal].name;
  if (name == "NAME") return TokenType::NAME;
  if (name == "NUMBER") return TokenType::NUMBER;
  if (name == "ESCAPED_STRING_DOUBLE") return TokenType::ESCAPED_STRING_DOUBLE;
  if (name == "ESCAPED_STRING_SINGLE") return TokenType::ESCAPED_STRING_SINGLE;
  return TokenType::ESCAPED_STRING_BACKTICKS;
}

// A value on the parser's stack: a token, a node, or a list of nodes made by a
// container rule (to be spliced into the node of the rule that uses it).
struct Value {
  enum class Kind : std::uint8_t { token, node, list } kind;
  Lexeme token;
  const Node *node = nullptr;
  std::size_t list = 0; // index into Builder::lists
};

class Builder {
public:
  explicit Builder(Formula &formula) : formula_(formula) {}

  Value reduce(const table::Rule &rule, const Value *items) {
    kept_.clear();
    std::size_t reused = SIZE_MAX;
    for (int i = 0; i < rule.length; ++i) {
      if (!(rule.keep & (1u << i))) continue;
      if (rule.splice & (1u << i)) {
        // Splice in the container's values; reuse its list when it comes first.
        if (kept_.empty() && rule.kind == table::CONTAINER) reused = items[i].list;
        for (const Node *node : lists_[items[i].list]) kept_.push_back(node_value(node));
      } else {
        kept_.push_back(items[i]);
      }
    }
    if (rule.kind == table::PASS_THROUGH || (rule.expand_single && kept_.size() == 1))
      return kept_.front();
    if (rule.kind == table::CONTAINER) return make_list(reused);
    return make_node(static_cast<NodeKind>(rule.kind));
  }

private:
  static Value node_value(const Node *node) { return Value{Value::Kind::node, {}, node, 0}; }

  Value make_list(std::size_t reused) {
    if (reused == SIZE_MAX) {
      reused = lists_.size();
      lists_.emplace_back();
    }
    std::vector<const Node *> &list = lists_[reused];
    list.clear();
    for (const Value &value : kept_) list.push_back(value.node);
    return Value{Value::Kind::list, {}, nullptr, reused};
  }

  Value make_node(NodeKind kind) {
    Node &node = formula_.new_node(kind);
    node.children.reserve(kept_.size());
    for (const Value &value : kept_) {
      if (value.kind == Value::Kind::token) {
        const Lexeme &t = value.token;
        node.has_token = true;
        node.token.type = tree_token_type(t.terminal);
        node.token.text = std::string_view(formula_.source).substr(t.begin, t.end - t.begin);
        node.token.start_pos = t.cp_begin;
        node.token.end_pos = t.cp_end;
        node.token.line = node.token.end_line = 1; // no token holds a line feed
        node.token.column = static_cast<std::int32_t>(t.cp_begin + 1);
        node.token.end_column = static_cast<std::int32_t>(t.cp_end + 1);
      } else {
        node.children.push_back(value.node);
      }
    }
    return node_value(&node);
  }

  Formula &formula_;
  std::vector<Value> kept_;
  std::vector<std::vector<const Node *>> lists_;
};

} // namespace

std::shared_ptr<Formula> run_parser(std::string source, SyntaxError &error) {
  auto formula = std::make_shared<Formula>(std::move(source));
  Lexer lexer(formula->source);
  Builder builder(*formula);
  std::vector<int> states{table::START_STATE};
  std::vector<Value> values;

  bool has_last = false;
  Lexeme last;
  auto fail = [&](SyntaxError::Kind kind) {
    error.kind = kind;
    error.has_last = has_last;
    error.last = last;
  };

  for (;;) {
    Lexeme token;
    bool at_end = false;
    switch (lexer.next(MASKS.lexed[states.back()], token)) {
    case Lexer::Result::token:
      break;
    case Lexer::Result::end:
      // The end-of-input token borrows the position of the last token.
      at_end = true;
      error.token_has_position = has_last;
      token = has_last ? last : Lexeme{};
      token.terminal = END;
      break;
    case Lexer::Result::no_match:
      error.expected = MASKS.allowed[states.back()];
      if (lexer.reread(error.token)) {
        error.reread = true;
        error.accepts = accepted_terminals(states);
        fail(SyntaxError::Kind::unexpected_token);
      } else {
        error.char_pos = lexer.code_point_position();
        fail(SyntaxError::Kind::unexpected_characters);
      }
      return nullptr;
    }

    for (;;) {
      int action = ACTIONS[states.back()][token.terminal];
      if (action == 0) {
        error.token = token;
        error.expected = MASKS.actions[states.back()];
        error.accepts = accepted_terminals(states);
        fail(SyntaxError::Kind::unexpected_token);
        error.has_last = false; // the parser names no previous token
        return nullptr;
      }
      if (action > 0) {
        states.push_back(action - 1);
        values.push_back(Value{Value::Kind::token, token, nullptr, 0});
        break;
      }
      const table::Rule &rule = RULES[-action - 1];
      std::size_t base = values.size() - rule.length;
      Value value = builder.reduce(rule, values.data() + base);
      values.resize(base);
      states.resize(states.size() - rule.length);
      states.push_back(GOTOS[states.back()][rule.lhs]);
      values.push_back(value);
      if (at_end && states.back() == table::END_STATE) {
        formula->root = values.back().node;
        return formula;
      }
    }
    has_last = true;
    last = token;
  }
}

} // namespace tamblix::parser
