// Full Unicode case mapping in the root locale (ß to SS, final sigma), through
// ICU. Invalid UTF-8 comes back with each bad sequence as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace text {

std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

}  // namespace text
