#include "evaluator/fused.h"

#include <cfenv>
#include <chrono>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bindings.h"
#include "common/depth.h"
#include "common/float_errors.h"
#include "common/gil.h"
#include "common/interrupts.h"
#include "common/limits.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/recycled_arrays.h"
#include "common/sliced_copy.h"
#include "evaluator/fused_functions.h"
#include "evaluator/fused_kernel.h"
#include "evaluator/walk.h"
#include "framework/descriptor.h"
#include "framework/families.h"
#include "framework/modules.h"
#include "operators/internal.h"
#include "operators/operators.h"

namespace tamblix::evaluator {

namespace {

using fused::Op;
using fused::Operand;
using fused::Program;
using parser::Node;
using parser::NodeKind;

// For tests: the switch that compares with the walk, and a count of results
// that the program gave.
bool enabled = true;
std::uint64_t programs_taken = 0;

// Node::fused holds 0 (not decided yet), NOT_FUSABLE, or 1 + the number of
// nodes of a fusable subtree (2 for a leaf); and the NO_ARRAY bit.
constexpr std::uint8_t NOT_FUSABLE = 1;
constexpr std::uint8_t COUNT_BITS = 0x7f;
// Set when the last evaluation of this subtree met no numeric array (only
// numbers, or values of other kinds first): the subtree then goes node by
// node at once until an operand of its root is such an array again.
constexpr std::uint8_t NO_ARRAY = 0x80;
// The most nodes a fused subtree has: few registers per block, and the count
// fits the node's field.
constexpr int MAX_NODES = 64;
// A classification still open because the subtree is deeper than MAX_NODES
// below the node asked about (so that node is not fusable, its children may be).
constexpr int UNDECIDED = -1;

bool is_leaf(NodeKind kind) {
  return kind == NodeKind::cpp_var || kind == NodeKind::str_var || kind == NodeKind::number ||
         kind == NodeKind::true_ || kind == NodeKind::false_;
}

bool is_unary(NodeKind kind) {
  return kind == NodeKind::atom_neg || kind == NodeKind::atom_pos || kind == NodeKind::atom_not;
}

bool is_comparison(NodeKind kind) {
  return kind >= NodeKind::comparison_equal && kind <= NodeKind::comparison_greater_than;
}

bool is_logic(NodeKind kind) {
  return kind == NodeKind::logical_and || kind == NodeKind::logical_or;
}

bool is_binary(NodeKind kind) {
  return kind == NodeKind::add || kind == NodeKind::sub || kind == NodeKind::mul ||
         kind == NodeKind::div || is_comparison(kind) || is_logic(kind);
}

// The arguments of a call.
parser::Children arguments_of(const Node &call) {
  return call.children()[0]->children();
}

// Whether a call of a fusable subtree is where_np by its name (its arguments
// are then gathered and compiled as the choice's).
bool is_choice(const Node &call) {
  return fused::function_named(call.token.text(), arguments_of(call).size())->form ==
         fused::Form::select;
}

// The node count of the fusable subtree at `node`, 0 when it is not fusable,
// or UNDECIDED; `depth` counts the levels below the node first asked about.
int classify(const Node &node, int depth) {
  if (node.fused) return node.fused == NOT_FUSABLE ? 0 : (node.fused & COUNT_BITS) - 1;
  if (depth > MAX_NODES) return UNDECIDED;
  int count = 0;
  if (is_leaf(node.kind)) {
    count = 1;
  } else if (is_unary(node.kind)) {
    count = classify(*node.children()[0], depth + 1);
    if (count > 0) ++count;
  } else if (is_binary(node.kind)) {
    const int left = classify(*node.children()[0], depth + 1);
    const int right = left > 0 ? classify(*node.children()[1], depth + 1) : left;
    count = left == UNDECIDED || right == UNDECIDED ? UNDECIDED
            : left > 0 && right > 0                 ? left + right + 1
                                                    : 0;
  } else if (node.kind == NodeKind::function) {
    const auto &arguments = arguments_of(node);
    if (fused::function_named(node.token.text(), arguments.size())) {
      count = 1;
      for (const Node *argument : arguments) {
        const int below = classify(*argument, depth + 1);
        if (below <= 0) {
          count = below;
          break;
        }
        count += below;
      }
    }
  }
  if (count == UNDECIDED) {
    if (depth > 0) return UNDECIDED;
    count = 0; // asked about here: too large to fuse
  }
  if (count > MAX_NODES) count = 0;
  node.fused = count > 0 ? static_cast<std::uint8_t>(count + 1) : NOT_FUSABLE;
  return count;
}

// Whether NumPy's floating-point error state is its default one (divide,
// overflow and invalid warn; underflow ignored): the one under which the
// program's conditions are known to mean warnings.
bool default_error_state() {
  static PyObject *known_default = nullptr; // a state found default before
  static PyObject *state_dict = nullptr;    // numpy's _get_extobj_dict, kept for the process
  PyObject *state = nullptr;
  if (PyContextVar_Get(float_error_state_variable(), nullptr, &state) < 0 || !state) {
    PyErr_Clear();
    return false;
  }
  nb::object owned = nb::steal(state);
  if (state == known_default) return true;
  try {
    if (!state_dict)
      state_dict = nb::object(nb::module_::import_("numpy._core.umath").attr("_get_extobj_dict"))
                       .release()
                       .ptr();
    nb::object modes = checked(PyObject_CallNoArgs(state_dict));
    const std::pair<const char *, const char *> expected[] = {
        {"divide", "warn"}, {"over", "warn"}, {"under", "ignore"}, {"invalid", "warn"}};
    for (const auto &[key, mode] : expected) {
      nb::object value = modes[key];
      if (!PyUnicode_Check(value.ptr()) || PyUnicode_CompareWithASCIIString(value.ptr(), mode) != 0)
        return false;
    }
  } catch (nb::python_error &) {
    return false;
  }
  Py_XSETREF(known_default, owned.release().ptr());
  return true;
}

bool fused_element_type(int type) {
  return type == NPY_DOUBLE || type == NPY_INT64 || type == NPY_BOOL;
}

// The length of a C-contiguous, one-dimensional float64, int64 or boolean
// array in native byte order; -1 for any other array.
npy_intp fused_length(PyArrayObject *array) {
  if (!fused_element_type(PyArray_TYPE(array)) || PyArray_NDIM(array) != 1 ||
      !PyArray_ISCARRAY_RO(array) || !PyArray_ISNOTSWAPPED(array))
    return -1;
  return PyArray_DIM(array, 0);
}

// Whether `value` is a one-dimensional float64, int64 or boolean array.
bool numeric_array(nb::handle value) {
  if (!PyArray_CheckExact(value.ptr())) return false;
  auto *array = reinterpret_cast<PyArrayObject *>(value.ptr());
  return fused_element_type(PyArray_TYPE(array)) && PyArray_NDIM(array) == 1;
}

// The walk's step at an operator or call node of a fusable subtree, as
// Walk::visit takes it: the function from function(), the operands from
// operand(child), each shown to seen(value), then the operation.
template <class Function, class Operand, class Seen>
nb::object walk_step(const Node &node, Function function, Operand operand, Seen seen) {
  DepthGuard level;
  if (node.kind == NodeKind::function) {
    nb::object callee = function();
    const auto &children = arguments_of(node);
    nb::object values[fused::MAX_ARGUMENTS];
    nb::handle arguments[fused::MAX_ARGUMENTS];
    for (std::size_t i = 0; i < children.size(); ++i)
      values[i] = operand(*children[i]);
    for (std::size_t i = 0; i < children.size(); ++i) {
      seen(values[i]);
      arguments[i] = values[i];
    }
    return framework::call_formula_function_at_level(callee, arguments, children.size());
  }
  if (is_unary(node.kind)) {
    nb::object value = operand(*node.children()[0]);
    seen(value);
    return operators::unary(node.kind, value);
  }
  nb::object left = operand(*node.children()[0]);
  nb::object right = operand(*node.children()[1]);
  seen(left);
  seen(right);
  return operators::binary_onto_temporary(node.kind, std::move(left), right);
}

// A value evaluated ahead: a leaf's, a folded operation's, or the function
// of a call; or what evaluating it raised.
struct Item {
  const Node *node = nullptr;
  nb::object value;
  std::exception_ptr error;
  nb::object native; // an array leaf in the other byte order: what the program reads
};

// The items of one subtree: a few in place, more on the heap.
class Items {
public:
  std::size_t size() const { return size_; }
  Item &operator[](std::size_t i) { return i < INLINE ? inline_[i] : heap_[i - INLINE]; }
  const Item &operator[](std::size_t i) const {
    return i < INLINE ? inline_[i] : heap_[i - INLINE];
  }
  void push_back(Item item) {
    if (size_ < INLINE)
      inline_[size_] = std::move(item);
    else
      heap_.push_back(std::move(item));
    ++size_;
  }
  // Drops the items from `size` on.
  void resize(std::size_t size) {
    while (size_ > size) {
      --size_;
      if (size_ >= INLINE)
        heap_.pop_back();
      else
        inline_[size_] = Item();
    }
  }

private:
  static constexpr std::size_t INLINE = 8;
  Item inline_[INLINE];
  std::vector<Item> heap_;
  std::size_t size_ = 0;
};

// A compiled operand and the element type it stands for.  A host int is an
// int64 number that a float64 also holds exactly, and takes the other
// operand's type, as NumPy treats it; a host bool is a boolean number.
enum class Type : std::uint8_t { float64, int64, boolean };

struct Typed {
  Operand operand;
  Type type = Type::float64;
  bool number() const { return operand.kind == Operand::Kind::number; }
};

// What a gathered subtree gives the program.
enum class Value : std::uint8_t { array, number, stop };

class FusedEvaluation {
public:
  explicit FusedEvaluation(Walk &walk) : walk_(walk) {}
  nb::object evaluate(const Node &root);

private:
  Value gather(const Node &node);
  Value gather_inner(const Node &node);
  Value leaf(const Node &node);
  Value call(const Node &node);
  Value fold(const Node &node, std::size_t arity);
  Value kind_of(nb::handle value);
  nb::object run_program(const Node &root);
  bool compile(const Node &node, Program &program, Typed &typed, unsigned &registers);
  bool compile_call(const Node &node, Program &program, Typed &typed, unsigned &registers);
  bool compile_steps(const fused::FusedFunction &f, const Typed &x, PyObject *const *further,
                     Program &program, Typed &typed, unsigned &registers);
  bool compile_choice(const parser::Children &arguments, Program &program, Typed &typed,
                      unsigned &registers);
  bool as_truth(Typed &typed, Program &program, unsigned &registers);
  bool numpy_loop(const char *ufunc, Typed x, std::initializer_list<double> numbers,
                  Program &program, Typed &typed, unsigned &registers);
  bool compile_binary(NodeKind kind, Typed &x, Typed &y, Program &program, Typed &typed,
                      unsigned &registers);
  bool as_double(Typed &typed, Program &program, unsigned &registers);
  bool as_int(Typed &typed, Program &program, unsigned &registers);
  bool emit(Op op, const Typed &x, const Typed &y, Type type, Program &program, Typed &typed,
            unsigned &registers, const fused::NumpyLoop &loop = {}, const Typed &z = {});
  nb::object resume(const Node &node);
  nb::object take();
  bool item_for(const Node &node) const {
    return next_ < items_.size() && items_[next_].node == &node;
  }
  bool arrays_as_read() const;

  // An array leaf as the program reads it (the array is held in items_).
  struct ArrayRead {
    PyArrayObject *array;
    const void *data;
    const PyArray_Descr *descr;
  };

  Walk &walk_;
  const Node *root_ = nullptr;
  Items items_;
  std::size_t next_ = 0;
  npy_intp length_ = -1; // of the arrays among the leaves
  ArrayRead arrays_read_[MAX_NODES];
  std::size_t arrays_count_ = 0;
};

nb::object FusedEvaluation::evaluate(const Node &root) {
  root_ = &root;
  const Value value = gather(root);
  if (value == Value::array && default_error_state()) {
    nb::object result = run_program(root);
    if (result.is_valid()) {
      ++programs_taken;
      return result;
    }
  }
  if (length_ < 0) root.fused |= NO_ARRAY;
  next_ = 0;
  return resume(root);
}

// ---- Evaluating ahead, in the walk's order ----

Value FusedEvaluation::gather(const Node &node) {
  if (is_leaf(node.kind)) return leaf(node);
  try {
    DepthGuard level;
    return gather_inner(node);
  } catch (nb::python_error &) {
    return Value::stop; // too deep: the walk meets the same refusal when it gets here
  }
}

Value FusedEvaluation::gather_inner(const Node &node) {
  if (node.kind == NodeKind::function) return call(node);
  const Value first = gather(*node.children()[0]);
  if (is_unary(node.kind)) return first == Value::number ? fold(node, 1) : first;
  if (first == Value::stop) return first;
  const Value second = gather(*node.children()[1]);
  if (second == Value::stop) return second;
  return first == Value::number && second == Value::number ? fold(node, 2) : Value::array;
}

// The cast of an array leaf in the other byte order (empty when it was
// changed meanwhile), apart from the common path.  NumPy's operations over
// either give the same native arrays (round, which keeps an integer array's
// order, is not fused for integers).
[[gnu::noinline, gnu::cold]] nb::object swapped_leaf(nb::handle value) {
  return in_native_order(value);
}

Value FusedEvaluation::leaf(const Node &node) {
  nb::object value;
  try {
    value = walk_.visit(node);
  } catch (...) {
    items_.push_back({&node, {}, std::current_exception()});
    return Value::stop;
  }
  // The walk, should the program decline, still takes the leaf as given.
  nb::object native;
  if (numeric_array(value) && !PyArray_ISNOTSWAPPED(reinterpret_cast<PyArrayObject *>(value.ptr())))
    if (!(native = swapped_leaf(value)).is_valid()) return Value::stop;
  const Value kind = kind_of(native.is_valid() ? native : value);
  items_.push_back({&node, std::move(value), {}, std::move(native)});
  return kind;
}

// The function is looked up first, as the walk does; only a dict as the table
// is looked up ahead (any other mapping runs Python code).
Value FusedEvaluation::call(const Node &node) {
  if (!PyDict_CheckExact(walk_.functions().ptr())) return Value::stop;
  nb::object function;
  try {
    function = walk_.function_of(node);
  } catch (...) {
    items_.push_back({&node, {}, std::current_exception()});
    return Value::stop;
  }
  items_.push_back({&node, std::move(function), {}});
  // Whether it is its family's own function is asked only when the program
  // is made.
  const auto &arguments = arguments_of(node);
  if (is_choice(node)) {
    // Arrays or numbers; where_np of numbers alone makes a one-element array,
    // which the walk's call makes.
    Value choice = Value::stop;
    for (const Node *argument : arguments) {
      const Value value = gather(*argument);
      if (value == Value::stop) return value;
      if (value == Value::array) choice = value;
    }
    return choice;
  }
  // A number goes to the math function's own scalar path; the further
  // arguments (a precision, bounds, an exponent) are numbers.
  if (gather(*arguments[0]) != Value::array) return Value::stop;
  for (std::size_t i = 1; i < arguments.size(); ++i)
    if (gather(*arguments[i]) != Value::number) return Value::stop;
  return Value::array;
}

// An operation between host numbers is done now, by the walk's own call,
// when it can neither warn nor run Python code: the value (or error) then
// stands for the whole operation.
Value FusedEvaluation::fold(const Node &node, std::size_t arity) {
  const std::size_t first = items_.size() - arity;
  for (std::size_t i = first; i < items_.size(); ++i) {
    PyObject *value = items_[i].value.ptr();
    if (!PyFloat_CheckExact(value) && !PyLong_CheckExact(value)) return Value::stop;
  }
  nb::object result;
  try {
    if (arity == 1) {
      result = operators::unary(node.kind, items_[first].value);
    } else if (node.kind == NodeKind::div) {
      double quotient;
      if (!operators::divide_host_numbers(operators::Division::true_divide, items_[first].value,
                                          items_[first + 1].value, quotient))
        return Value::stop; // NumPy's division, with its warnings, node by node
      result = checked(PyFloat_FromDouble(quotient));
    } else {
      result = operators::binary_onto_temporary(node.kind, std::move(items_[first].value),
                                                items_[first + 1].value);
    }
  } catch (...) {
    items_.resize(first);
    items_.push_back({&node, {}, std::current_exception()});
    return Value::stop;
  }
  items_.resize(first);
  const Value kind = kind_of(result);
  items_.push_back({&node, std::move(result), {}});
  return kind;
}

// A number is a host float or bool, a NumPy float64 or a host int that a
// float64 holds exactly; an array is a plain, C-contiguous, one-dimensional
// float64, int64 or boolean array of the leaves' common length (of any length:
// even for a few elements one program costs less than a NumPy call per node).
Value FusedEvaluation::kind_of(nb::handle value) {
  PyObject *o = value.ptr();
  if (PyFloat_CheckExact(o) || Py_IS_TYPE(o, &PyDoubleArrType_Type) || PyBool_Check(o))
    return Value::number;
  if (PyLong_CheckExact(o)) {
    constexpr long long EXACT = 1LL << 53;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    return !overflow && v <= EXACT && v >= -EXACT ? Value::number : Value::stop;
  }
  if (!PyArray_CheckExact(o)) return Value::stop;
  const npy_intp length = fused_length(reinterpret_cast<PyArrayObject *>(o));
  if (length < 0) return Value::stop;
  if (length > MAX_VALUE_SIZE) return Value::stop; // the walk's operators refuse it
  if (length_ < 0) length_ = length;
  return length == length_ ? Value::array : Value::stop;
}

// ---- The program ----

// Ctrl-C during a long program is answered as in the engine's other loops:
// every CHECK_INTERVAL the thread that runs the program takes the GIL back for
// a moment to run the host's signal handlers.  One that raises stops the
// program, and what it raised is the evaluation's.
class SignalWatch {
public:
  SignalWatch(GilReleased &unlocked, std::optional<nb::python_error> &interrupted)
      : unlocked_(unlocked), interrupted_(interrupted) {}

  fused::Pause pause() { return {keep_going, this}; }

private:
  using Clock = std::chrono::steady_clock;
  // A fifth of the 0.1 s within which Ctrl-C is answered; taking the GIL back
  // costs a few microseconds when no other thread holds it.
  static constexpr auto CHECK_INTERVAL = std::chrono::milliseconds(20);
  // The clock is read once every this many asks (a piece of the cheapest
  // program takes microseconds, of the costliest a few milliseconds).
  static constexpr unsigned ASKS_PER_READING = 4;

  static bool keep_going(void *context) {
    auto &watch = *static_cast<SignalWatch *>(context);
    if (++watch.asks_ % ASKS_PER_READING != 0) return true;
    const Clock::time_point now = Clock::now();
    if (watch.next_ == Clock::time_point()) watch.next_ = now + CHECK_INTERVAL; // the first reading
    if (now < watch.next_) return true;
    const bool going = watch.check();
    watch.next_ = Clock::now() + CHECK_INTERVAL;
    return going;
  }

  // Runs the signal handlers; false when one raised.  The thread's
  // floating-point state, which the program's conditions are read from, is
  // kept across them.
  bool check() {
    fenv_t program_state;
    fegetenv(&program_state);
    bool going = true;
    {
      GilRetaken locked(unlocked_);
      try {
        poll_interrupts(WORK_BETWEEN_CHECKS);
      } catch (nb::python_error &error) {
        interrupted_.emplace(std::move(error));
        going = false;
      }
    }
    fesetenv(&program_state);
    return going;
  }

  GilReleased &unlocked_;
  std::optional<nb::python_error> &interrupted_;
  unsigned asks_ = 0;
  Clock::time_point next_; // of the next check; none before the first reading
};

nb::object FusedEvaluation::run_program(const Node &root) {
  Program program;
  program.code.reserve(MAX_NODES);
  unsigned registers = 0;
  Typed typed;
  next_ = 0;
  arrays_count_ = 0;
  if (!compile(root, program, typed, registers)) return nb::object();
  program.code.back().out = fused::RESULT;
  if (typed.type == Type::boolean) program.result_width = 1;
  npy_intp length = length_;
  const int result_type = typed.type == Type::float64 ? NPY_DOUBLE
                          : typed.type == Type::int64 ? NPY_INT64
                                                      : NPY_BOOL;
  nb::object result = new_recycled_array(length, result_type);
  // Gathering the leaves after an array polled, and compiling may run Python
  // code (a lookup in a module the host replaced): a signal handler or another
  // thread may have reshaped or retyped the array since it was gathered.
  if (!arrays_as_read()) return nb::object();
  void *data = PyArray_DATA(reinterpret_cast<PyArrayObject *>(result.ptr()));
  bool done;
  std::optional<nb::python_error> interrupted;
  {
    // The leaves' references are held in items_: their memory stays where it
    // was read, whatever other threads do to their shape or type meanwhile.
    GilReleased unlocked;
    SignalWatch watch(unlocked, interrupted);
    done = fused::run(program, static_cast<std::size_t>(length), data, watch.pause());
  }
  if (interrupted) throw std::move(*interrupted);
  return done ? result : nb::object();
}

// Whether every array the program reads is still of the length gathered and
// lies where, and is of the type, that compiling read.
bool FusedEvaluation::arrays_as_read() const {
  for (std::size_t i = 0; i < arrays_count_; ++i) {
    const ArrayRead &read = arrays_read_[i];
    if (PyArray_DATA(read.array) != read.data || PyArray_DESCR(read.array) != read.descr ||
        fused_length(read.array) != length_)
      return false;
  }
  return true;
}

// Post-order over the subtree, the items taken in the walk's order.  Types
// follow NumPy's promotion: int64 with int64 (or a host int) stays int64, any
// float64 makes float64 (int64 values cast first), division and sqrt and abs
// make float64; comparisons and logic make booleans.
bool FusedEvaluation::compile(const Node &node, Program &program, Typed &typed,
                              unsigned &registers) {
  if (item_for(node) && node.kind != NodeKind::function) {
    const Item &item = items_[next_++];
    PyObject *value = (item.native.is_valid() ? item.native : item.value).ptr();
    typed = Typed();
    Operand &operand = typed.operand;
    if (PyArray_Check(value)) {
      auto *array = reinterpret_cast<PyArrayObject *>(value);
      operand.kind = Operand::Kind::array;
      operand.array = static_cast<const char *>(PyArray_DATA(array));
      operand.width = static_cast<std::uint8_t>(PyArray_ITEMSIZE(array));
      arrays_read_[arrays_count_++] = {array, operand.array, PyArray_DESCR(array)};
      const int type = PyArray_TYPE(array);
      typed.type = type == NPY_DOUBLE  ? Type::float64
                   : type == NPY_INT64 ? Type::int64
                                       : Type::boolean;
    } else if (PyLong_Check(value)) {
      operand.integer = PyLong_AsLongLong(value); // within 2**53: exact as a double too
      operand.number = static_cast<double>(operand.integer);
      typed.type = PyBool_Check(value) ? Type::boolean : Type::int64;
    } else {
      operand.number = PyFloat_AS_DOUBLE(value);
    }
    return true;
  }
  if (node.kind == NodeKind::function) return compile_call(node, program, typed, registers);
  Typed x, y;
  if (!compile(*node.children()[0], program, x, registers)) return false;
  if (node.kind == NodeKind::atom_not)
    return x.type == Type::boolean && !x.number() &&
           emit(Op::logical_not, x, y, Type::boolean, program, typed, registers);
  if (is_unary(node.kind)) {
    const bool negative = node.kind == NodeKind::atom_neg;
    if (x.type == Type::boolean) return false; // NumPy refuses signs of booleans
    if (x.type == Type::int64)
      return emit(negative ? Op::neg_int : Op::pos_int, x, y, Type::int64, program, typed,
                  registers);
    return emit(negative ? Op::neg : Op::pos, x, y, Type::float64, program, typed, registers);
  }
  return compile(*node.children()[1], program, y, registers) &&
         compile_binary(node.kind, x, y, program, typed, registers);
}

// The two-operand operation of `kind` over compiled operands.  Booleans take
// part in logic, and in arithmetic and comparisons with a value of another
// type, whose type they take (as NumPy casts them); a host bool there is the
// host int 0 or 1.  Booleans with booleans otherwise go node by node.
bool FusedEvaluation::compile_binary(NodeKind kind, Typed &x, Typed &y, Program &program,
                                     Typed &typed, unsigned &registers) {
  const bool booleans = x.type == Type::boolean && y.type == Type::boolean;
  if (is_logic(kind)) {
    if (!booleans) return false;
    const Op op = kind == NodeKind::logical_and ? Op::logical_and : Op::logical_or;
    return emit(op, x, y, Type::boolean, program, typed, registers);
  }
  if (booleans) return false;
  for (Typed *operand : {&x, &y})
    if (operand->type == Type::boolean && operand->number()) operand->type = Type::int64;
  const bool integers = x.type != Type::float64 && y.type != Type::float64;
  if (is_comparison(kind)) {
    static constexpr Op DOUBLE[] = {Op::equal, Op::not_equal,     Op::less_equal,
                                    Op::less,  Op::greater_equal, Op::greater};
    static constexpr Op INTEGER[] = {Op::equal_int, Op::not_equal_int,     Op::less_equal_int,
                                     Op::less_int,  Op::greater_equal_int, Op::greater_int};
    const auto index =
        static_cast<std::size_t>(kind) - static_cast<std::size_t>(NodeKind::comparison_equal);
    if (integers)
      return as_int(x, program, registers) && as_int(y, program, registers) &&
             emit(INTEGER[index], x, y, Type::boolean, program, typed, registers);
    return as_double(x, program, registers) && as_double(y, program, registers) &&
           emit(DOUBLE[index], x, y, Type::boolean, program, typed, registers);
  }
  if (kind != NodeKind::div && integers) {
    const Op op = kind == NodeKind::add   ? Op::add_int
                  : kind == NodeKind::sub ? Op::sub_int
                                          : Op::mul_int;
    return as_int(x, program, registers) && as_int(y, program, registers) &&
           emit(op, x, y, Type::int64, program, typed, registers);
  }
  const Op op = kind == NodeKind::add   ? Op::add
                : kind == NodeKind::sub ? Op::sub
                : kind == NodeKind::mul ? Op::mul
                                        : Op::div;
  return as_double(x, program, registers) && as_double(y, program, registers) &&
         emit(op, x, y, Type::float64, program, typed, registers);
}

// Precisions whose power of ten a double holds exactly: the scaling of the
// rounding functions is then the same arithmetic whatever computes the power.
constexpr long long EXACT_PRECISION = 22;

// A precision argument (absent: 0) that is a host int within EXACT_PRECISION.
bool exact_precision(PyObject *value, long long &precision) {
  if (!value) {
    precision = 0;
    return true;
  }
  if (!PyLong_CheckExact(value)) return false;
  precision = PyLong_AsLongLong(value); // within 2**53 (a fused number)
  return precision >= -EXACT_PRECISION && precision <= EXACT_PRECISION;
}

Typed number_operand(double number) {
  Typed typed;
  typed.operand.number = number;
  return typed;
}

// 10 to the power |precision|, exact.
double power_of_ten(long long precision) {
  double power = 1.0;
  for (long long i = precision < 0 ? -precision : precision; i > 0; --i)
    power *= 10.0;
  return power;
}

// Whether a bound of clip (absent: null) is NaN.
bool nan_bound(PyObject *const *bounds) {
  for (std::size_t i = 0; i < 2; ++i)
    if (bounds[i] && std::isnan(PyFloat_AsDouble(bounds[i]))) return true;
  return false;
}

// A call of one of the fused functions, whose table entry (which may be
// another of them than its name says) takes the call's arguments as they were
// gathered.  Of the math family's functions sqrt, abs and square take int64
// values too; the others float64 values only (NumPy keeps integers integers
// for some of them), with their further arguments numbers read ahead.
bool FusedEvaluation::compile_call(const Node &node, Program &program, Typed &typed,
                                   unsigned &registers) {
  const fused::FusedFunction *f = fused::original_function(items_[next_++].value);
  const auto &arguments = arguments_of(node);
  if (!f || !f->takes(arguments.size()) || (f->form == fused::Form::select) != is_choice(node))
    return false;
  if (f->form == fused::Form::select) return compile_choice(arguments, program, typed, registers);
  Typed x;
  if (!compile(*arguments[0], program, x, registers) || x.type == Type::boolean) return false;
  if (f->form == fused::Form::kernel) {
    if (f->op == Op::square && x.type == Type::int64)
      return emit(Op::square_int, x, Typed(), Type::int64, program, typed, registers);
    return as_double(x, program, registers) &&
           emit(f->op, x, Typed(), Type::float64, program, typed, registers);
  }
  if (x.type != Type::float64) return false;
  PyObject *further[fused::MAX_ARGUMENTS - 1] = {};
  for (std::size_t i = 1; i < arguments.size(); ++i)
    further[i - 1] = items_[next_++].value.ptr();
  if (!compile_steps(*f, x, further, program, typed, registers)) return false;
  // The math family's invalid entries: NaN, which clip gives from finite
  // values only through a NaN bound.
  program.code.back().nan_fails = f->form != fused::Form::clip || nan_bound(further);
  return true;
}

// The instructions of a call of `f` (not of the kernel form) over x.
bool FusedEvaluation::compile_steps(const fused::FusedFunction &f, const Typed &x,
                                    PyObject *const *further, Program &program, Typed &typed,
                                    unsigned &registers) {
  long long precision;
  switch (f.form) {
  case fused::Form::loop:
    return numpy_loop(f.numpy_name, x, {}, program, typed, registers);
  case fused::Form::round: {
    // NumPy's round: scale by 10**|precision| (dividing for a negative one),
    // round half to even, scale back.
    if (!exact_precision(further[0], precision)) return false;
    if (precision == 0) return emit(f.op, x, Typed(), Type::float64, program, typed, registers);
    return emit(precision > 0 ? fused::scaled(f.op) : Op::shrunk_rint, x,
                number_operand(power_of_ten(precision)), Type::float64, program, typed, registers);
  }
  case fused::Form::scaled: {
    // The body's steps: multiply by the host's 10**precision, the function,
    // divide by the same scale.
    if (!exact_precision(further[0], precision)) return false;
    if (precision == 0) return emit(f.op, x, Typed(), Type::float64, program, typed, registers);
    nb::object scale =
        checked(PyNumber_Power(nb::int_(10).ptr(), nb::int_(precision).ptr(), Py_None));
    return emit(fused::scaled(f.op), x, number_operand(PyFloat_AsDouble(scale.ptr())),
                Type::float64, program, typed, registers);
  }
  case fused::Form::clip: {
    // The value is tested first (one that is not finite becomes none);
    // NumPy's clip takes one bound alone through maximum or minimum.
    const bool lower = further[0] != nullptr, upper = further[1] != nullptr;
    if (!lower && !upper) return false; // the body's own error, node by node
    const double low = lower ? PyFloat_AsDouble(further[0]) : 0.0;
    const double high = upper ? PyFloat_AsDouble(further[1]) : 0.0;
    const Op clip = fused::clip_like_numpy();
    if (lower && upper && clip != Op::numpy_ternary && !std::isnan(low) && !std::isnan(high))
      return emit(clip, x, number_operand(low), Type::float64, program, typed, registers, {},
                  number_operand(high)); // which tests the value itself
    program.code.push_back({Op::finite, x.operand, {}, {}, fused::NO_OUTPUT, {}});
    if (lower && upper) return numpy_loop("clip", x, {low, high}, program, typed, registers);
    return lower ? numpy_loop("maximum", x, {low}, program, typed, registers)
                 : numpy_loop("minimum", x, {high}, program, typed, registers);
  }
  case fused::Form::power:
    // The exponent is read as an integer; NumPy takes it as a float64.
    if (!further[0] || !PyLong_CheckExact(further[0])) return false;
    return numpy_loop("power", x, {static_cast<double>(PyLong_AsLongLong(further[0]))}, program,
                      typed, registers);
  case fused::Form::kernel:
  case fused::Form::select:
    break;
  }
  return false;
}

// where_np(condition, x, y): each argument is an array of its own type (a
// number a one-element one, so a host int is int64 here), the condition read
// by its truth, x and y cast to their common type (float64 over int64 over
// booleans), as NumPy's where makes them; both values computed whole.
bool FusedEvaluation::compile_choice(const parser::Children &arguments, Program &program,
                                     Typed &typed, unsigned &registers) {
  Typed condition, x, y;
  if (!compile(*arguments[0], program, condition, registers) ||
      !as_truth(condition, program, registers) || !compile(*arguments[1], program, x, registers) ||
      !compile(*arguments[2], program, y, registers))
    return false;
  if (x.type == Type::float64 || y.type == Type::float64)
    return as_double(x, program, registers) && as_double(y, program, registers) &&
           emit(Op::select, condition, x, Type::float64, program, typed, registers, {}, y);
  if (x.type == Type::int64 || y.type == Type::int64)
    return as_int(x, program, registers) && as_int(y, program, registers) &&
           emit(Op::select_int, condition, x, Type::int64, program, typed, registers, {}, y);
  return emit(Op::select_boolean, condition, x, Type::boolean, program, typed, registers, {}, y);
}

// A condition as booleans: a value that is not zero holds (NaN too), compared
// as NumPy's cast to booleans compares, which reports no condition.
bool FusedEvaluation::as_truth(Typed &typed, Program &program, unsigned &registers) {
  if (typed.type == Type::boolean) return true;
  if (typed.number()) {
    typed.operand.integer =
        typed.type == Type::int64 ? typed.operand.integer != 0 : typed.operand.number != 0.0;
    typed.type = Type::boolean;
    return true;
  }
  Typed zero;
  if (typed.type == Type::int64)
    return emit(Op::not_equal_int, typed, zero, Type::boolean, program, typed, registers);
  return emit(Op::not_equal, typed, zero, Type::boolean, program, typed, registers);
}

// NumPy's float64 loop of `ufunc` over x and the numbers after it.
bool FusedEvaluation::numpy_loop(const char *ufunc, Typed x, std::initializer_list<double> numbers,
                                 Program &program, Typed &typed, unsigned &registers) {
  fused::NumpyLoop loop;
  if (!fused::float64_loop(ufunc, loop)) return false;
  Typed operands[2];
  std::size_t count = 0;
  for (double number : numbers)
    operands[count++] = number_operand(number);
  const Op op = count == 0 ? Op::numpy_unary : count == 1 ? Op::numpy_binary : Op::numpy_ternary;
  return emit(op, x, operands[0], Type::float64, program, typed, registers, loop, operands[1]);
}

// An int64 or boolean operand as float64: a number is all of them already,
// values are cast.
bool FusedEvaluation::as_double(Typed &typed, Program &program, unsigned &registers) {
  if (typed.type == Type::float64) return true;
  if (typed.number()) {
    typed.type = Type::float64;
    return true;
  }
  const Op cast = typed.type == Type::int64 ? Op::to_double : Op::bool_to_double;
  return emit(cast, typed, Typed(), Type::float64, program, typed, registers);
}

// A boolean operand as int64.
bool FusedEvaluation::as_int(Typed &typed, Program &program, unsigned &registers) {
  if (typed.type == Type::int64) return true;
  if (typed.number()) {
    typed.type = Type::int64;
    return true;
  }
  return emit(Op::bool_to_int, typed, Typed(), Type::int64, program, typed, registers);
}

// One instruction into a free register (never one of its own inputs, so the
// loops see no overlap), whose inputs' registers are freed.
bool FusedEvaluation::emit(Op op, const Typed &x, const Typed &y, Type type, Program &program,
                           Typed &typed, unsigned &registers, const fused::NumpyLoop &loop,
                           const Typed &z) {
  int out = 0;
  while (out < fused::MAX_TEMPS && (registers >> out & 1u))
    ++out;
  if (out == fused::MAX_TEMPS) return false;
  registers |= 1u << out;
  for (const Typed *input : {&x, &y, &z})
    if (input->operand.kind == Operand::Kind::temp) registers &= ~(1u << input->operand.temp);
  program.code.push_back({op, x.operand, y.operand, z.operand, out, loop});
  if (out + 1 > program.temps) program.temps = out + 1;
  Typed made; // `typed` may be x itself
  made.operand.kind = Operand::Kind::temp;
  made.operand.temp = out;
  made.type = type;
  typed = made;
  return true;
}

// ---- Node by node, as the walk ----

nb::object FusedEvaluation::take() {
  Item &item = items_[next_++];
  if (item.error) std::rethrow_exception(item.error);
  return std::move(item.value);
}

nb::object FusedEvaluation::resume(const Node &node) {
  if (item_for(node) && node.kind != NodeKind::function) return take();
  // Nothing of this subtree was evaluated ahead: the walk's own visit (which
  // may fuse it), but for the root itself.
  if (is_leaf(node.kind) || (next_ == items_.size() && &node != root_)) return walk_.visit(node);
  return walk_step(
      node,
      // Looked up ahead (or not yet), as the first step of the call.
      [&] { return item_for(node) ? take() : walk_.function_of(node); },
      [&](const Node &child) { return resume(child); }, [](nb::handle) {});
}

} // namespace

bool fusable(const Node &node) {
  if (!node.fused) classify(node, 0);
  return enabled && (node.fused & COUNT_BITS) > 2; // not a lone leaf
}

nb::object evaluate_fused(Walk &walk, const Node &node) {
  if (!(node.fused & NO_ARRAY)) return FusedEvaluation(walk).evaluate(node);
  return walk_step(
      node, [&] { return walk.function_of(node); },
      [&](const Node &child) { return walk.visit(child); },
      [&](nb::handle value) {
        if (numeric_array(value)) node.fused &= ~NO_ARRAY; // fused again next time
      });
}

} // namespace tamblix::evaluator

TAMBLIX_BINDINGS(fused, 25) {
  m.def(
      "_set_enabled", [](bool on) { tamblix::evaluator::enabled = on; }, nanobind::arg("on"),
      "Switches fused evaluation on or off (for tests comparing it with node by node).");
  m.def(
      "_use_baseline_loops", [](bool on) { tamblix::evaluator::fused::use_baseline_loops(on); },
      nanobind::arg("on"),
      "Runs the loops compiled for the baseline instruction set even where AVX2 is present "
      "(for tests).");
  m.def(
      "_programs_taken", [] { return tamblix::evaluator::programs_taken; },
      "How many fused programs gave their subtree's value so far (for tests).");
}
