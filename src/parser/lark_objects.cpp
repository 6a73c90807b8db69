/*
 * Builds lark Token objects natively: a str instance of lark's token type is made holding the
 * value, then each slot is written through its descriptor's setter, with missing end fields
 * written as None.
 */
#include "parser/lark_objects.h"
#include "common/python_calls.h"

namespace tamblix::parser {

namespace {

void set_slot(const nb::object &descriptor, nb::handle object, nb::handle value) {
  // A negative result means the setter left a Python exception set, so it is raised as
  // nb::python_error.
  if (Py_TYPE(descriptor.ptr())->tp_descr_set(descriptor.ptr(), object.ptr(), value.ptr()) < 0)
    throw nb::python_error();
}

nb::object int_or_none(const std::optional<std::int64_t> &value) {
  return value ? nb::object(nb::int_(*value)) : nb::object(nb::none());
}

} // namespace

nb::object make_lark_token(const LarkLink &lark, nb::handle type, nb::handle value,
                           const TokenPosition &position) {
  // What Token(type, value, ...) makes: a str of the value carrying the slots.
  auto *token_type = reinterpret_cast<PyTypeObject *>(lark.token_type.ptr());
  nb::object args = nb::make_tuple(value);
  // Uses str's own tp_new with the token type, so the object is a str of `value` made without
  // calling the type itself.
  nb::object token = checked(PyUnicode_Type.tp_new(token_type, args.ptr(), nullptr));
  const auto &slots = lark.token_slots;
  // The indices must follow the order of lark.token_slots.
  set_slot(slots[0], token, type);
  set_slot(slots[1], token, nb::int_(position.start_pos));
  set_slot(slots[2], token, value);
  set_slot(slots[3], token, nb::int_(position.line));
  set_slot(slots[4], token, nb::int_(position.column));
  set_slot(slots[5], token, int_or_none(position.end_line));
  set_slot(slots[6], token, int_or_none(position.end_column));
  set_slot(slots[7], token, int_or_none(position.end_pos));
  return token;
}

} // namespace tamblix::parser
