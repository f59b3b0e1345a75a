// PendingKeys: what the keys typed so far leave for the next key: a count, a
// prefix, an operator waiting for its motion (with the count typed before
// it) and a mark command waiting for its letter. A count outlives the keys
// that keep it; an operator and a mark wait while other keys act. Each
// operation asserts what holds between any two: an operator's count waits
// only with its operator, and a count never passes 4294967295.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace tabrin::app {

/// Which mark command waits for its letter: m, backquote (the exact cell) or
/// quote (the mark's row).
enum class PendingMark : std::uint8_t { Set, JumpExact, JumpRow };

enum class Operator : std::uint8_t { Delete, Change, Yank };

/// The prefix key waiting for the key it combines with. Each of them is set
/// only when no other prefix waits (the waiting one takes the next key), so
/// at most one is pending.
enum class Prefix : std::uint8_t { None, G, Z, F, CtrlW };

/// The operator waiting for its motion and the count typed before it.
struct WaitingOperator {
  Operator op = Operator::Delete;
  std::optional<std::uint32_t> count;
};

class PendingKeys {
 public:
  /// The largest count; more digits saturate at it.
  static constexpr std::uint32_t kCountMax = 4294967295U;

  const std::optional<std::uint32_t>& count() const { return count_; }
  /// The count typed before the waiting operator.
  const std::optional<std::uint32_t>& operator_count() const { return operator_count_; }
  const std::optional<Operator>& op() const { return op_; }
  const std::optional<PendingMark>& mark() const { return mark_; }
  Prefix prefix() const { return prefix_; }
  bool empty() const {
    return !count_ && !operator_count_ && !op_ && !mark_ && prefix_ == Prefix::None;
  }

  /// Drops the count, the prefix, the operator and the mark waiting.
  void clear();
  /// A count digit: count × 10 + digit, a new count starting at 0,
  /// saturating at kCountMax.
  void push_count_digit(std::uint32_t digit);
  /// The count as typed, none without one; the count is cleared.
  std::optional<std::uint32_t> take_typed_count();
  /// A prefix key typed: it waits for the key it combines with.
  void await_prefix(Prefix prefix);
  /// The waiting prefix, now no longer waiting.
  Prefix take_prefix();
  /// m, ' or backquote typed: the mark command waits for its letter.
  void await_mark(PendingMark mark);
  /// The waiting mark command, now no longer waiting.
  std::optional<PendingMark> take_mark();
  /// The operator waits for its motion, with the count typed before it.
  void await_operator(Operator op, std::optional<std::uint32_t> count);
  /// The waiting operator and its count, now no longer waiting.
  std::optional<WaitingOperator> take_operator();

 private:
  void assert_invariants() const;

  std::optional<std::uint32_t> count_;
  std::optional<std::uint32_t> operator_count_;
  std::optional<Operator> op_;
  std::optional<PendingMark> mark_;
  Prefix prefix_ = Prefix::None;
};

}  // namespace tabrin::app
