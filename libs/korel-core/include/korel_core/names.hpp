// Named definitions: substitution of every AstNode::Name in a parsed formula by
// the tree of its definition text, before references are collected or anything
// is evaluated. A name without definition is "#NAME?", a definition that comes
// back to a name still being substituted is "#CIRCULAR!". Nothing is kept
// between calls.
#pragma once

#include <tsl/ordered_map.h>

#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>

#include "korel_core/parser.hpp"

namespace korel_core {

/// Definition texts by name (exact, case-sensitive keys), in insertion order.
using NamedDefinitions = tsl::ordered_map<std::string, std::string>;

namespace names {

/// The names whose definitions are being substituted at the moment.
using VisitingSet = std::unordered_set<std::string>;

/// The tree with every name replaced by its resolved definition, or the first
/// error met (left to right): #NAME? for an undefined name, #CIRCULAR! for a
/// name met inside its own definition, a definition's parse error as its
/// message, or the nesting message; takes the tree over.
std::expected<AstNode, FormulaError> resolve_names(AstNode tree,
                                                   const NamedDefinitions& definitions);

/// A definition's tree: Parser::parse for a text beginning with "=", a Number
/// for a finite decimal number, otherwise the whole text as a Text node.
std::expected<AstNode, ParseError> parse_definition(std::string_view text);

/// The recursive step of resolve_names over one node.
std::expected<AstNode, FormulaError> resolve_inner(AstNode node,
                                                   const NamedDefinitions& definitions,
                                                   VisitingSet& visiting);

}  // namespace names

}  // namespace korel_core
