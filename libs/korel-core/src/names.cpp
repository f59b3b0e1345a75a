// Substitution of named definitions into a parsed formula. The tree is taken
// apart and rebuilt node by node; a name is replaced by its definition's tree,
// itself resolved with the same visiting set, so only a chain that returns to
// a name still being substituted is circular. The walk carries the depth at
// which each rebuilt node lands, so substitution can never build a tree taller
// than the parser's bound (nor recurse deeper than it).
#include "korel_core/names.hpp"

#include <cmath>

#include "korel_core/types.hpp"

namespace korel_core::names {

namespace {

using Result = std::expected<AstNode, FormulaError>;

Result resolve_at(AstNode node, const NamedDefinitions& definitions, VisitingSet& visiting,
                  std::uint32_t depth);

/// Resolves each node of a list in order, in place.
std::expected<void, FormulaError> resolve_list(std::vector<AstNode>& nodes,
                                               const NamedDefinitions& definitions,
                                               VisitingSet& visiting, std::uint32_t depth) {
  for (auto& n : nodes) {
    auto resolved = resolve_at(std::move(n), definitions, visiting, depth);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    n = std::move(*resolved);
  }
  return {};
}

Result resolve_at(AstNode node, const NamedDefinitions& definitions, VisitingSet& visiting,
                  std::uint32_t depth) {
  // The rebuilt tree stays within the parser's bound, and so does the chain of
  // names being substituted (each holds a frame), so recursion stays bounded.
  if (depth > parser::MAX_TREE_DEPTH || visiting.size() > parser::MAX_TREE_DEPTH) {
    return std::unexpected(FormulaError::message(std::string(parser::NESTING_MESSAGE)));
  }
  AstNode::Variant v = std::move(node).take();
  if (auto* name = std::get_if<AstNode::Name>(&v)) {
    const auto found = definitions.find(name->name);
    if (found == definitions.end()) return std::unexpected(FormulaError::name());
    if (!visiting.insert(name->name).second) return std::unexpected(FormulaError::circular());
    auto parsed = parse_definition(found->second);
    if (!parsed) return std::unexpected(parsed.error().to_formula_error());
    // The definition's root takes the name's place, at the same depth.
    auto resolved = resolve_at(std::move(*parsed), definitions, visiting, depth);
    if (!resolved) return resolved;
    visiting.erase(name->name);
    return resolved;
  }
  if (auto* op = std::get_if<AstNode::BinaryOp>(&v)) {
    auto left = resolve_at(std::move(*op->left), definitions, visiting, depth + 1);
    if (!left) return left;
    auto right = resolve_at(std::move(*op->right), definitions, visiting, depth + 1);
    if (!right) return right;
    return AstNode::binary(op->op, std::move(*left), std::move(*right));
  }
  if (auto* cmp = std::get_if<AstNode::Comparison>(&v)) {
    auto left = resolve_at(std::move(*cmp->left), definitions, visiting, depth + 1);
    if (!left) return left;
    auto right = resolve_at(std::move(*cmp->right), definitions, visiting, depth + 1);
    if (!right) return right;
    return AstNode::comparison(cmp->op, std::move(*left), std::move(*right));
  }
  if (auto* un = std::get_if<AstNode::UnaryOp>(&v)) {
    auto operand = resolve_at(std::move(*un->operand), definitions, visiting, depth + 1);
    if (!operand) return operand;
    return AstNode::unary(un->sign, std::move(*operand));
  }
  if (auto* call = std::get_if<AstNode::FunctionCall>(&v)) {
    auto done = resolve_list(call->args, definitions, visiting, depth + 1);
    if (!done) return std::unexpected(std::move(done.error()));
    return AstNode(std::move(*call));
  }
  if (auto* array = std::get_if<AstNode::ArrayLiteral>(&v)) {
    for (auto& row : array->rows) {
      auto done = resolve_list(row, definitions, visiting, depth + 1);
      if (!done) return std::unexpected(std::move(done.error()));
    }
    return AstNode(std::move(*array));
  }
  // Literals and references carry no names.
  return std::visit([](auto&& leaf) { return AstNode(std::move(leaf)); }, std::move(v));
}

}  // namespace

std::expected<AstNode, FormulaError> resolve_names(AstNode tree,
                                                   const NamedDefinitions& definitions) {
  VisitingSet visiting;
  return resolve_inner(std::move(tree), definitions, visiting);
}

std::expected<AstNode, ParseError> parse_definition(std::string_view text) {
  if (!text.empty() && text.front() == '=') return Parser::parse(text);
  if (auto number = types::parse_number(text); number && std::isfinite(*number)) {
    return AstNode::number(*number);
  }
  return AstNode::text(std::string(text));
}

std::expected<AstNode, FormulaError> resolve_inner(AstNode node,
                                                   const NamedDefinitions& definitions,
                                                   VisitingSet& visiting) {
  return resolve_at(std::move(node), definitions, visiting, 1);
}

}  // namespace korel_core::names
