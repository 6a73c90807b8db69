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

// A value on the parser's stack: a node, a token (an index into the tokens
// read), or a list of nodes made by a container rule (an index into the
// builder's lists), to be spliced into the node of the rule that uses it.
struct Value {
  const Node *node = nullptr;
  std::int32_t token = -1;
  std::int32_t list = -1;
};

class Builder {
public:
  Builder(Formula &formula, const std::vector<Lexeme> &tokens)
      : formula_(formula), tokens_(tokens) {}

  Value reduce(const table::Rule &rule, const Value *items) {
    std::size_t count = 0;
    const Value *single = nullptr;
    for (int i = 0; i < rule.length; ++i) {
      if (!(rule.keep & (1u << i))) continue;
      count += (rule.splice & (1u << i)) ? lists_[items[i].list].size() : 1;
      single = &items[i];
    }
    if (rule.expand_single && count == 1) {
      if (single->list < 0) return *single;
      return Value{lists_[single->list].front()};
    }
    if (rule.kind == table::CONTAINER) return make_list(rule, items);
    return make_node(rule, items, count);
  }

private:
  Value make_list(const table::Rule &rule, const Value *items) {
    // A container rule that starts with its own container (left recursion)
    // extends that list in place.
    std::int32_t list = -1;
    for (int i = 0; i < rule.length; ++i) {
      if (!(rule.keep & (1u << i))) continue;
      if (list < 0 && (rule.splice & (1u << i))) {
        list = items[i].list;
        continue;
      }
      if (list < 0) {
        list = static_cast<std::int32_t>(lists_.size());
        lists_.emplace_back();
      }
      append(lists_[list], rule, i, items[i]);
    }
    return Value{nullptr, -1, list};
  }

  Value make_node(const table::Rule &rule, const Value *items, std::size_t count) {
    Node &node = formula_.new_node(static_cast<NodeKind>(rule.kind));
    node.children.reserve(count);
    for (int i = 0; i < rule.length; ++i) {
      if (!(rule.keep & (1u << i))) continue;
      if (items[i].token >= 0)
        set_token(node, tokens_[items[i].token]);
      else
        append(node.children, rule, i, items[i]);
    }
    return Value{&node};
  }

  void append(std::vector<const Node *> &children, const table::Rule &rule, int i,
              const Value &item) {
    if (rule.splice & (1u << i)) {
      const std::vector<const Node *> &list = lists_[item.list];
      children.insert(children.end(), list.begin(), list.end());
    } else {
      children.push_back(item.node);
    }
  }

  void set_token(Node &node, const Lexeme &t) {
    node.has_token = true;
    node.token.type = tree_token_type(t.terminal);
    node.token.text = std::string_view(formula_.source).substr(t.begin, t.end - t.begin);
    node.token.start_pos = t.cp_begin;
    node.token.end_pos = t.cp_end;
    node.token.line = node.token.end_line = 1; // no token holds a line feed
    node.token.column = static_cast<std::int32_t>(t.cp_begin + 1);
    node.token.end_column = static_cast<std::int32_t>(t.cp_end + 1);
  }

  Formula &formula_;
  const std::vector<Lexeme> &tokens_;
  std::vector<std::vector<const Node *>> lists_;
};

} // namespace

std::shared_ptr<Formula> run_parser(std::string source, SyntaxError &error) {
  auto formula = std::make_shared<Formula>(std::move(source));
  Lexer lexer(formula->source);
  std::vector<Lexeme> tokens;
  Builder builder(*formula, tokens);
  std::vector<int> states{table::START_STATE};
  std::vector<Value> values;
  states.reserve(64);
  values.reserve(64);
  tokens.reserve(formula->source.size() / 2 + 1);

  auto fail = [&](SyntaxError::Kind kind) {
    error.kind = kind;
    error.has_last = !tokens.empty();
    if (error.has_last) error.last = tokens.back();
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
      error.token_has_position = !tokens.empty();
      if (!tokens.empty()) token = tokens.back();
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
      if (action > 0) {
        states.push_back(action - 1);
        values.push_back(Value{nullptr, static_cast<std::int32_t>(tokens.size())});
        tokens.push_back(token);
        break;
      }
      if (action == 0) {
        error.token = token;
        error.expected = MASKS.actions[states.back()];
        error.accepts = accepted_terminals(states);
        error.kind = SyntaxError::Kind::unexpected_token; // the parser names no previous token
        return nullptr;
      }
      const table::Rule &rule = RULES[-action - 1];
      if (rule.kind == table::PASS_THROUGH && rule.length == 1) {
        // One value stands for the rule: only the state changes.
        states.back() = GOTOS[states[states.size() - 2]][rule.lhs];
      } else {
        std::size_t base = values.size() - rule.length;
        Value value = builder.reduce(rule, values.data() + base);
        values.resize(base);
        states.resize(states.size() - rule.length);
        states.push_back(GOTOS[states.back()][rule.lhs]);
        values.push_back(value);
      }
      if (at_end && states.back() == table::END_STATE) {
        formula->root = values.back().node;
        return formula;
      }
    }
  }
}

} // namespace tamblix::parser
