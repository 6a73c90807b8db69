#include "parser/lalr.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <vector>

#include "common/fresh_memory.h"
#include "common/gil.h"
#include "common/interrupts.h"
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

bool is_unit(const table::Rule &rule) { return rule.kind == table::PASS_THROUGH && rule.length == 1; }

// A reduction by a rule of one value that stands for the rule changes only the
// state on top of the stack, and the goto depends only on the state below, so
// the state after a whole chain of them is remembered by (below, top, terminal).
class UnitChains {
public:
  int follow(int below, int top, int terminal) {
    std::uint8_t &known = final_[below][top][terminal];
    if (!known) {
      int state = top;
      for (int action; (action = ACTIONS[state][terminal]) < 0 && is_unit(RULES[-action - 1]);)
        state = GOTOS[below][RULES[-action - 1].lhs];
      known = static_cast<std::uint8_t>(state + 1);
    }
    return known - 1;
  }

private:
  static_assert(STATE_COUNT < 255, "states are remembered in a byte");
  std::uint8_t final_[STATE_COUNT][STATE_COUNT][TERMINAL_COUNT] = {};
};
UnitChains unit_chains;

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

// The terminals that can stand in a tree (the parser keeps only their tokens),
// and the tree token type of each.
struct TreeTerminals {
  TerminalMask mask = 0;
  std::array<TokenType, TERMINAL_COUNT> types{};
};

TreeTerminals tree_terminals() {
  TreeTerminals tree;
  for (int t = 0; t < TERMINAL_COUNT; ++t)
    for (int k = 0; k <= static_cast<int>(TokenType::ESCAPED_STRING_BACKTICKS); ++k)
      if (std::string_view(table::TERMINALS[t].name) == token_type_name(TokenType(k))) {
        tree.mask |= bit(t);
        tree.types[t] = TokenType(k);
      }
  return tree;
}
const TreeTerminals TREE_TERMINALS = tree_terminals();

// The rules whose reduction builds a node of the most common shapes: the
// first and third of three values (two operands), or one token.  Their
// values are checked as they are reduced; any other goes the general way.
enum class Shape : std::uint8_t { other, two_nodes, one_token };

std::array<Shape, table::RULE_COUNT> rule_shapes() {
  std::array<Shape, table::RULE_COUNT> shapes{};
  for (int r = 0; r < table::RULE_COUNT; ++r) {
    const table::Rule &rule = RULES[r];
    if (rule.kind < 0 || rule.expand_single || rule.splice) continue;
    if (rule.length == 3 && rule.keep == 0x5) shapes[r] = Shape::two_nodes;
    if (rule.length == 1 && rule.keep == 0x1) shapes[r] = Shape::one_token;
  }
  return shapes;
}
const std::array<Shape, table::RULE_COUNT> SHAPES = rule_shapes();

// A value on the parser's stack: a node (an index into the nodes built), a
// token (an index into the tree tokens read; -1 for any other token, which no
// rule keeps), or a list of nodes made by a
// container rule (an index into the builder's lists), to be spliced into the
// node of the rule that uses it.
struct Value {
  std::int32_t node = -1;
  std::int32_t token = -1;
  std::int32_t list = -1;
};

// A node as the parser first records it: a few bytes, so that drafting a long
// formula stays within the caches; the formula's full nodes are written once,
// from the drafts, when the parse has succeeded.
struct Draft {
  NodeKind kind;
  std::int32_t token;        // into the tree tokens read, or -1
  std::uint32_t first_child; // into child_ids; the children run to the next draft's
};

// The parser's working memory, kept between parses.  Nodes are drafted here,
// children as ranges of node indices.
struct Scratch {
  // (A formula of millions of characters grows these to tens of megabytes.)
  GrownVector<Lexeme> tokens; // those of terminals that stand in trees
  std::vector<int> states;
  std::vector<Value> values;
  GrownVector<Draft> drafts;
  GrownVector<std::uint32_t> child_ids;
  std::vector<GrownVector<std::uint32_t>> lists; // the first lists_used in use
  std::size_t lists_used = 0;

  // Gives back what an exceptionally long formula took.  Anything shorter
  // keeps its memory for the next parse: memory fresh from the system costs
  // more to touch than the parse itself (the cost per character of long
  // formulas grew several-fold when they all started afresh).
  void trim() {
    constexpr std::size_t KEEP_BYTES = std::size_t{16} << 20;
    std::size_t bytes = tokens.capacity() * sizeof(Lexeme) + states.capacity() * sizeof(int) +
                        values.capacity() * sizeof(Value) + drafts.capacity() * sizeof(Draft) +
                        child_ids.capacity() * sizeof(std::uint32_t) +
                        lists.capacity() * sizeof(lists[0]);
    // The lists left from earlier parses were counted by those.
    for (std::size_t i = 0; i < lists_used; ++i)
      bytes += lists[i].capacity() * sizeof(std::uint32_t);
    if (bytes <= KEEP_BYTES) return;
    // Hundreds of megabytes after a formula of millions of characters, which
    // the system takes a while to take back: the host's other threads run
    // meanwhile (called with the GIL held, while this is still in use).
    GilReleased unlocked;
    *this = Scratch();
  }

  void reset() {
    tokens.clear();
    values.clear();
    drafts.clear();
    child_ids.clear();
    lists_used = 0;
    states.assign(1, table::START_STATE);
  }
};
Scratch shared_scratch;
// Set while a parse uses shared_scratch.  The parser runs Python code only in
// its interrupt checks, where a signal handler may parse another formula.
bool shared_scratch_in_use = false;

// The shared working memory, or fresh memory for a parse begun while another
// one is suspended in a signal handler.
class ScratchLease {
public:
  ScratchLease() {
    if (shared_scratch_in_use) {
      own_.emplace();
    } else {
      shared_scratch_in_use = true;
    }
    scratch().reset();
  }
  // Also after an interrupt: the memory of a long parse is given back at once.
  ~ScratchLease() {
    if (own_) return;
    shared_scratch.trim();
    shared_scratch_in_use = false;
  }
  ScratchLease(const ScratchLease &) = delete;
  ScratchLease &operator=(const ScratchLease &) = delete;

  Scratch &scratch() { return own_ ? *own_ : shared_scratch; }

private:
  std::optional<Scratch> own_;
};

class Builder {
public:
  Builder(Scratch &work, std::string_view text) : work_(work), text_(text) {}

  // Reduces the rule's values, items[0] to items[rule.length - 1], to the
  // value of the rule, which it leaves in items[0] (there must be room for it).
  void reduce(const table::Rule &rule, Value *items) {
    switch (SHAPES[&rule - RULES]) {
    case Shape::two_nodes:
      if (items[0].node >= 0 && items[2].node >= 0) {
        items[0] = draft(rule, -1, {items[0].node, items[2].node});
        return;
      }
      break;
    case Shape::one_token:
      if (items[0].token >= 0) {
        items[0] = draft(rule, items[0].token, {});
        return;
      }
      break;
    case Shape::other:
      break;
    }
    std::size_t count = 0;
    const Value *single = nullptr;
    for (int i = 0; i < rule.length; ++i) {
      if (!(rule.keep & (1u << i))) continue;
      std::size_t n = (rule.splice & (1u << i)) ? work_.lists[items[i].list].size() : 1;
      if (n) single = &items[i];
      count += n;
    }
    if (rule.expand_single && count == 1)
      items[0] = single->list < 0
                     ? *single
                     : Value{static_cast<std::int32_t>(work_.lists[single->list].front())};
    else if (rule.kind == table::CONTAINER)
      items[0] = make_list(rule, items);
    else
      items[0] = make_node(rule, items);
  }

  // The formula of the nodes built, with the given root.
  std::shared_ptr<Formula> finish(const Value &root) const {
    const GrownVector<Draft> &drafts = work_.drafts;
    const auto child_count = static_cast<std::uint32_t>(work_.child_ids.size());
    auto formula = Formula::make(drafts.size(), child_count, text_);
    Node *nodes = formula->nodes();
    const Node **slots = formula->child_slots();
    // A formula never walked is released without reading its nodes: the
    // checks may leave with a half-written one.
    for (std::size_t i = 0; i < drafts.size(); ++i) {
      poll_interrupts();
      const Draft &draft = drafts[i];
      Node *node = new (&nodes[i]) Node(draft.kind);
      if (draft.token >= 0) set_token(*node, work_.tokens[draft.token], formula->source);
      const std::uint32_t end = i + 1 < drafts.size() ? drafts[i + 1].first_child : child_count;
      node->first_child = slots + draft.first_child;
      node->child_count = end - draft.first_child;
    }
    formula->token_count = work_.tokens.size();
    for (std::size_t k = 0; k < work_.child_ids.size(); ++k) {
      poll_interrupts();
      slots[k] = &nodes[work_.child_ids[k]];
    }
    formula->root = &nodes[root.node];
    return formula;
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
      if (list < 0) list = new_list();
      append(work_.lists[list], rule, i, items[i]);
    }
    return Value{-1, -1, list};
  }

  std::int32_t new_list() {
    if (work_.lists_used == work_.lists.size()) work_.lists.emplace_back();
    work_.lists[work_.lists_used].clear();
    return static_cast<std::int32_t>(work_.lists_used++);
  }

  // A node of the given token (or -1) and child nodes; more children may be
  // appended until the next node is drafted.
  Value draft(const table::Rule &rule, std::int32_t token,
              std::initializer_list<std::int32_t> children) {
    const auto index = static_cast<std::int32_t>(work_.drafts.size());
    const auto first_child = static_cast<std::uint32_t>(work_.child_ids.size());
    work_.drafts.push_back(Draft{static_cast<NodeKind>(rule.kind), token, first_child});
    for (std::int32_t child : children) work_.child_ids.push_back(static_cast<std::uint32_t>(child));
    return Value{index};
  }

  // A node's children are the child ids appended while it is made, so the
  // children of consecutive nodes are consecutive ranges.
  Value make_node(const table::Rule &rule, const Value *items) {
    const Value node = draft(rule, -1, {});
    for (int i = 0; i < rule.length; ++i) {
      if (!(rule.keep & (1u << i))) continue;
      if (items[i].token >= 0)
        work_.drafts.back().token = items[i].token;
      else
        append(work_.child_ids, rule, i, items[i]);
    }
    return node;
  }

  void append(GrownVector<std::uint32_t> &children, const table::Rule &rule, int i,
              const Value &item) {
    if (rule.splice & (1u << i)) {
      const GrownVector<std::uint32_t> &list = work_.lists[item.list];
      children.insert(children.end(), list.begin(), list.end());
    } else {
      children.push_back(static_cast<std::uint32_t>(item.node));
    }
  }

  // The token's text is a view of `source`, the formula's own copy of the text.
  static void set_token(Node &node, const Lexeme &t, std::string_view source) {
    node.has_token = true;
    node.token.type = TREE_TERMINALS.types[t.terminal];
    node.token.data = source.data() + t.begin;
    node.token.size = t.end - t.begin;
    node.token.start_pos = t.cp_begin;
    node.token.end_pos = t.cp_end;
  }

  Scratch &work_;
  std::string_view text_;
};

} // namespace

std::shared_ptr<Formula> run_parser(std::string_view source, SyntaxError &error) {
  Lexer lexer(source);
  ScratchLease lease;
  Scratch &scratch = lease.scratch();
  GrownVector<Lexeme> &tokens = scratch.tokens;
  std::vector<int> &states = scratch.states;
  std::vector<Value> &values = scratch.values;
  Builder builder(scratch, source);

  // The token read last, for errors.
  Lexeme last;
  bool has_last = false;
  auto fail = [&](SyntaxError::Kind kind) {
    error.kind = kind;
    error.has_last = has_last;
    if (has_last) error.last = last;
  };

  // Short formulas parse in microseconds: only long ones poll, once every
  // POLL_TOKENS tokens (the count stays in a register).
  constexpr std::int32_t POLL_TOKENS = 64;
  std::int32_t until_poll = source.size() > 4096 ? POLL_TOKENS : INT32_MAX;
  for (;;) {
    if (--until_poll == 0) {
      poll_interrupts(POLL_TOKENS);
      until_poll = POLL_TOKENS;
    }
    Lexeme token;
    bool at_end = false;
    switch (lexer.next(MASKS.lexed[states.back()], token)) {
    case Lexer::Result::token:
      break;
    case Lexer::Result::end:
      // The end-of-input token borrows the position of the last token.
      at_end = true;
      error.token_has_position = has_last;
      if (has_last) token = last;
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
        std::int32_t kept = -1;
        if (TREE_TERMINALS.mask & bit(token.terminal)) {
          kept = static_cast<std::int32_t>(tokens.size());
          tokens.push_back(token);
        }
        values.push_back(Value{-1, kept});
        last = token;
        has_last = true;
        break;
      }
      if (action == 0) {
        // The parser's own error names no previous token.
        error.kind = SyntaxError::Kind::unexpected_token;
        error.token = token;
        error.expected = MASKS.actions[states.back()];
        error.accepts = accepted_terminals(states);
        return nullptr;
      }
      const table::Rule &rule = RULES[-action - 1];
      if (is_unit(rule)) {
        states.back() =
            unit_chains.follow(states[states.size() - 2], states.back(), token.terminal);
      } else {
        std::size_t base = values.size() - rule.length;
        if (rule.length == 0) values.emplace_back();
        builder.reduce(rule, values.data() + base);
        values.resize(base + 1);
        states.resize(states.size() - rule.length);
        states.push_back(GOTOS[states.back()][rule.lhs]);
      }
      if (at_end && states.back() == table::END_STATE) return builder.finish(values.back());
    }
  }
}

} // namespace tamblix::parser
