// Writing and reading the body of a JSON string. Two lax readers share the
// decoder (the shell output's and the cell formats'), so a "\u" escape means one thing across
// the program: a UTF-16 surrogate pair written as two escapes is joined into
// the one character it encodes, as the writers of most languages emit
// characters outside the Basic Multilingual Plane, and a surrogate half
// standing alone, which is no character, becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

/// What a reader makes of an escape JSON does not define, a "\u" whose four
/// characters are no hexadecimal number included.
enum class UnknownEscape : std::uint8_t {
  Fail,           ///< the string fails to read
  KeepCharacter,  ///< the character after the backslash stands for itself
};

/// Reads the string whose opening double quote is at `pos` up to the next
/// unescaped double quote, leaving `pos` after that quote. Escapes: \" \\ \/
/// \b \f \n \r \t, and "\u" with four characters read as one hexadecimal
/// number (a leading "+" counting as part of it). Every other byte, raw
/// control characters included, is taken as it is. The decoded text is
/// appended to `out`; with `out` null the string is only checked. False,
/// with `pos` somewhere inside, when there is no opening quote, the string is
/// never closed, or an unknown escape meets UnknownEscape::Fail.
[[nodiscard]] bool decode_json_string(std::string_view input, std::size_t& pos, std::string* out,
                                      UnknownEscape unknown);

/// Which control characters a writer gives their short escapes. Stored
/// texts keep the form they were first written in, so both stay.
enum class ShortEscapes : std::uint8_t {
  All,               ///< \b \f \n \r \t, as nlohmann's dump writes them
  TabAndLineBreaks,  ///< \t \n \r only; backspace and form feed as \u0008 and \u000c
};

/// Appends `text` escaped for use between JSON double quotes, the quotes
/// not included: backslash and double quote by their escapes, a character
/// below U+0020 by a short escape where `short_escapes` gives it one and as
/// "\u00xx" (lower-case hex) otherwise, every other byte ("/", DEL and
/// UTF-8 sequences, valid or not) as it is. decode_json_string reads it back.
void append_json_escaped(std::string& out, std::string_view text, ShortEscapes short_escapes);

}  // namespace text
