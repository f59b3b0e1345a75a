// The registry of custom types and functions: registration with its clash
// rules, the lookups the engine makes in registration order, and the
// copy-on-write registration used by every holder of a shared registry.
#include "korel_core/custom.hpp"

#include <fmt/format.h>

#include "korel_core/builtins.hpp"
#include "text/ascii.hpp"
#include "text/case.hpp"

namespace korel_core {

// The subject is the tag or function name that clashed, and the kind selects the sentence around
// it.
std::string RegistryError::to_string() const {
  switch (kind_) {
    case Kind::DuplicateTypeTag:
      return fmt::format("custom type tag already registered: {}", subject_);
    case Kind::DuplicateFunction:
      return fmt::format("custom function name collides with existing: {}", subject_);
  }
  return subject_;
}

// The handler is dereferenced at once, so it must not be null. A tag that is already taken leaves
// the registry unchanged.
std::expected<void, RegistryError> Registry::register_type(TypeHandlerPtr handler) {
  const std::string_view tag = handler->type_tag();
  if (handler_for(tag) != nullptr)
    return std::unexpected(RegistryError::duplicate_type_tag(std::string(tag)));
  // Appending keeps registration order, which decides which handler is asked first. The move comes
  // last because the tag is read through the handler.
  types_.push_back(std::move(handler));
  return {};
}

std::expected<void, RegistryError> Registry::register_function(CustomFunctionPtr function) {
  const std::string_view name = function->name();
  // Built-in names are stored in upper case, hence the conversion: "avg" clashes with the alias
  // AVG. The second test compares with earlier custom functions, ignoring ASCII case.
  if (builtins::lookup_builtin(text::to_upper(name)) || find_function(name) != nullptr) {
    return std::unexpected(RegistryError::duplicate_function(std::string(name)));
  }
  functions_.push_back(std::move(function));
  return {};
}

// Callable only on an expiring registry, since it moves the function list out.
std::vector<CustomFunctionPtr> Registry::into_functions() && {
  return std::move(functions_);
}

// Tags match exactly, case included. The pointer is borrowed from the registry's list, so the
// caller must not delete it.
const CustomTypeHandler* Registry::handler_for(std::string_view tag) const {
  for (const auto& h : types_) {
    if (h->type_tag() == tag) return h.get();
  }
  return nullptr;
}

const CustomFunction* Registry::find_function(std::string_view name) const {
  for (const auto& f : functions_) {
    if (text::ascii_iequal(f->name(), name)) return f.get();
  }
  return nullptr;
}

std::optional<CustomValue> Registry::first_literal(std::string_view text) const {
  for (const auto& h : types_) {
    // The first handler to return a value wins; later ones are not asked.
    if (auto value = h->parse_literal(text)) return value;
  }
  return std::nullopt;
}

BinaryOpResult Registry::dispatch_binary_op(BinaryOperator op, const CellValue& left,
                                            const CellValue& right) const {
  for (const auto& h : types_) {
    // An empty answer means the handler declines, and the next one is tried. If none answers, the
    // caller gets an empty result.
    if (auto answer = h->binary_op(op, left, right)) return answer;
  }
  return std::nullopt;
}

CompareResult Registry::dispatch_compare(CompareOperator op, const CellValue& left,
                                         const CellValue& right) const {
  for (const auto& h : types_) {
    if (auto answer = h->compare(op, left, right)) return answer;
  }
  return std::nullopt;
}

std::optional<double> Registry::coerce_number(const CellValue& value) const {
  // Plain values convert by their own rule and do not reach a handler.
  if (!value.is_custom()) return value.as_number();
  const CustomValue& c = value.custom_value();
  const CustomTypeHandler* h = handler_for(c.type_tag);
  // A custom value whose tag has no handler here has no number, just like one whose handler gives
  // none.
  return h != nullptr ? h->as_number(c) : std::nullopt;
}

std::string Registry::render(const CellValue& value) const {
  return value.is_custom() ? display(value.custom_value()) : value.to_string();
}

std::string Registry::display(const CustomValue& value) const {
  const CustomTypeHandler* h = handler_for(value.type_tag);
  // Without a handler the stored payload is shown as it is.
  return h != nullptr ? h->display(value) : value.payload;
}

namespace custom {

namespace {

/// Applies `change` to a private copy and publishes the copy only on success.
template <typename Change>
std::expected<void, RegistryError> change_copy(std::shared_ptr<const Registry>& holder,
                                               Change change) {
  // A null holder counts as an empty registry.
  auto own = holder ? std::make_shared<Registry>(*holder) : std::make_shared<Registry>();
  auto result = change(*own);
  // Replacing the pointer leaves other holders on the old registry; on failure this holder keeps
  // its own too.
  if (result) holder = std::move(own);
  return result;
}

}  // namespace

std::expected<void, RegistryError> register_type(std::shared_ptr<const Registry>& holder,
                                                 TypeHandlerPtr handler) {
  return change_copy(holder, [&](Registry& r) { return r.register_type(std::move(handler)); });
}

std::expected<void, RegistryError> register_function(std::shared_ptr<const Registry>& holder,
                                                     CustomFunctionPtr function) {
  return change_copy(holder, [&](Registry& r) { return r.register_function(std::move(function)); });
}

}  // namespace custom

}  // namespace korel_core
