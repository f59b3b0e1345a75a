// The pending keys' operations.
#include "app/pending_keys.hpp"

#include <algorithm>
#include <cassert>

namespace tabrin::app {

void PendingKeys::assert_invariants() const {
  // The count typed before an operator waits only with its operator.
  assert(!operator_count_ || op_);
  assert(prefix_ <= Prefix::CtrlW);
}

// Assigning a fresh object resets every field to its default, including one added later.
void PendingKeys::clear() {
  *this = PendingKeys{};
}

void PendingKeys::push_count_digit(std::uint32_t digit) {
  assert(digit <= 9);
  // The sum needs 64 bits: 429496729 followed by 6 gives 4294967296, which would wrap to 0 in 32
  // bits but is cut to 4294967295 below.
  const std::uint64_t next = std::uint64_t{count_.value_or(0)} * 10 + digit;
  count_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, kCountMax));
  assert_invariants();
}

// A typed 0 comes back as 0, distinct from none; App::take_count turns both into 1.
std::optional<std::uint32_t> PendingKeys::take_typed_count() {
  return std::exchange(count_, std::nullopt);
}

void PendingKeys::await_prefix(Prefix prefix) {
  prefix_ = prefix;
  assert_invariants();
}

Prefix PendingKeys::take_prefix() {
  return std::exchange(prefix_, Prefix::None);
}

void PendingKeys::await_mark(PendingMark mark) {
  mark_ = mark;
  assert_invariants();
}

std::optional<PendingMark> PendingKeys::take_mark() {
  return std::exchange(mark_, std::nullopt);
}

void PendingKeys::await_operator(Operator op, std::optional<std::uint32_t> count) {
  op_ = op;
  operator_count_ = count;
  assert_invariants();
}

std::optional<WaitingOperator> PendingKeys::take_operator() {
  if (!op_) return std::nullopt;
  // Copied out before the resets, which must clear both fields: a count left without its operator
  // would trip the assertion.
  const WaitingOperator waiting{*op_, operator_count_};
  op_.reset();
  operator_count_.reset();
  assert_invariants();
  return waiting;
}

}  // namespace tabrin::app
