// Character references of HTML (&eacute; &#196; &#x1F600;) as a browser
// reads them. Other programs write them freely: Gnumeric spells every
// non-ASCII character as a numeric reference and web pages use the named
// ones, so a pasted text must be decoded exactly or it is pasted wrong.
#pragma once

#include <string>
#include <string_view>

namespace tabrin::app::html {

/// Where a text stands: in an attribute value a semicolon-less legacy name
/// followed by a letter, a digit or "=" stays as written (so a URL's
/// "?a=1&copy=2" keeps its "&copy").
enum class RefPlace { Text, Attribute };

/// Appends `text` to `out` with every character reference decoded: decimal
/// and hexadecimal ones (the semicolon optional; zero, surrogates and values
/// past U+10FFFF as U+FFFD; 0x80 to 0x9F as windows-1252 reads them) and the
/// named references of HTML (the longest legacy name when no full name with
/// its semicolon matches). "&nbsp;" is U+00A0, which no white space rule
/// touches. Anything else,
/// including a lone "&", stays as written.
void append_decoded(std::string& out, std::string_view text, RefPlace place);

/// append_decoded into a new text.
std::string decoded(std::string_view text, RefPlace place);

}  // namespace tabrin::app::html
