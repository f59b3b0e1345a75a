// Target negotiation, text encodings and INCR chunking without a server.
#include "x11_clipboard/transfer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using x11clip::transfer::Target;
namespace transfer = x11clip::transfer;

// Checks reply types and encodings, the target list, the text conversions and the INCR pieces by
// calling the transfer functions directly. Most tests run a table of cases through one loop and
// name the failing case in the message. The INCR tests drive the sender and receiver separately,
// each over a whole sequence of calls, because their results depend on what came before.
TEST(Targets, DataRepliesCarryTheirTypeAndEncoding) {
  struct Case {
    Target target;
    bool answered;
    Target type;
    std::string bytes;
  };
  const std::string html = "<table><tr><td>é</td></tr></table>";
  // One character that Latin-1 has and one it lacks, so the STRING case shows both a converted
  // byte and a '?'.
  const std::string text = "é\t€";
  // In the rows that expect no answer, the type and bytes are fillers that are not compared.
  const Case cases[] = {
      {Target::Html, true, Target::Html, html},
      {Target::Utf8String, true, Target::Utf8String, text},
      {Target::Text, true, Target::Utf8String, text},
      {Target::TextPlain, true, Target::TextPlain, text},
      {Target::String, true, Target::String, "\xE9\t?"},
      {Target::Targets, false, Target::Targets, ""},
      {Target::Multiple, false, Target::Targets, ""},
      {Target::Timestamp, false, Target::Targets, ""},
  };
  for (const Case& c : cases) {
    const auto reply = transfer::data_for(c.target, html, text);
    ASSERT_EQ(reply.has_value(), c.answered) << transfer::target_name(c.target);
    if (!reply) continue;
    EXPECT_EQ(reply->type, c.type) << transfer::target_name(c.target);
    EXPECT_EQ(reply->bytes, c.bytes) << transfer::target_name(c.target);
  }
}

TEST(Targets, TargetsListsEveryTargetOnce) {
  std::vector<std::string> names;
  for (const Target t : transfer::offered_targets()) names.emplace_back(transfer::target_name(t));
  // Comparing whole vectors pins the order as well as the members, so a duplicate, a gap or a
  // reordering fails.
  EXPECT_EQ(names, (std::vector<std::string>{"TARGETS", "MULTIPLE", "TIMESTAMP", "text/html",
                                             "UTF8_STRING", "text/plain", "STRING", "TEXT"}));
}

TEST(Encodings, TextConversions) {
  struct Case {
    const char* name;
    // The converters share this signature, which lets one table cover them all.
    std::string (*convert)(std::string_view);
    // A std::string built with an explicit length keeps embedded NULs, which the UTF-16 inputs
    // need; a plain literal would end at the first one.
    std::string in;
    std::string out;
  };
  // Literals such as "a\xFF" "b" are split because a hex escape would otherwise take the following
  // b as another digit. In the surrogate case, 3D D8 00 DE reads as D83D DE00, which is U+1F600.
  const Case cases[] = {
      {"latin1 of ascii", transfer::utf8_to_latin1, "a\tb\n", "a\tb\n"},
      {"latin1 of e-acute", transfer::utf8_to_latin1, "\xC3\xA9", "\xE9"},
      {"latin1 beyond FF", transfer::utf8_to_latin1, "\xE2\x82\xAC\xF0\x9F\x98\x80", "??"},
      {"latin1 of invalid", transfer::utf8_to_latin1,
       "a\xFF"
       "b",
       "a?b"},
      {"utf8 of latin1", transfer::latin1_to_utf8, "\xE9\xFF", "\xC3\xA9\xC3\xBF"},
      {"text keeps utf8", transfer::text_from_bytes, "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"text drops trailing nul", transfer::text_from_bytes, std::string("ab\0\0", 4), "ab"},
      {"text replaces invalid", transfer::text_from_bytes,
       "a\xC0"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"html utf8", transfer::html_from_bytes, "<b>\xC3\xA9</b>", "<b>\xC3\xA9</b>"},
      {"html utf16le", transfer::html_from_bytes, std::string("\xFF\xFE<\0t\0\xAC\x20", 8),
       "<t\xE2\x82\xAC"},
      {"html utf16be", transfer::html_from_bytes, std::string("\xFE\xFF\0<\0t", 6), "<t"},
      {"html utf16 surrogate pair", transfer::html_from_bytes,
       std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"html utf16 lone surrogate", transfer::html_from_bytes,
       std::string("\xFF\xFEx\0\x3D\xD8", 6), "x\xEF\xBF\xBD"},
      {"html utf16 odd byte", transfer::html_from_bytes, std::string("\xFF\xFEx\0y", 5),
       "x\xEF\xBF\xBD"},
      {"html utf16 nul end", transfer::html_from_bytes, std::string("\xFF\xFEx\0\0\0y\0", 8), "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.convert(c.in), c.out) << c.name;
}

TEST(Incr, ChunkLimitFollowsTheServerWithinBounds) {
  // 65535 words are 262140 bytes, less 48 gives 262092, just under the 262144 ceiling.
  EXPECT_EQ(transfer::chunk_limit(65535), 65535u * 4 - 48);  // the usual 256 KiB request
  EXPECT_EQ(transfer::chunk_limit(16384), 65536u - 48);
  EXPECT_EQ(transfer::chunk_limit(0), 4096u);
  EXPECT_EQ(transfer::chunk_limit(4194303), 256u * 1024);  // BIG-REQUESTS does not count
  // Content of exactly the limit still goes in one piece; one byte more needs INCR.
  EXPECT_FALSE(transfer::needs_incr(4096, 4096));
  EXPECT_TRUE(transfer::needs_incr(4097, 4096));
}

TEST(Incr, SenderHandsOutPiecesThenAnEmptyEnd) {
  struct Case {
    std::size_t size;
    std::size_t chunk;
    std::vector<std::size_t> pieces;
  };
  // The expected sizes include the closing empty piece: 8 bytes in fours give 4, 4, 0, and empty
  // content gives just 0.
  const Case cases[] = {
      {10, 4, {4, 4, 2, 0}},
      {8, 4, {4, 4, 0}},
      {0, 4, {0}},
      {3, 0, {1, 1, 1, 0}},  // a zero chunk still makes progress
  };
  for (const Case& c : cases) {
    auto data = std::make_shared<const std::string>(std::string(c.size, 'x'));
    transfer::IncrSender sender(data, c.chunk);
    std::vector<std::size_t> got;
    std::string joined;
    // finished() turns true only after the empty piece has been returned, so the loop records that
    // final 0 too.
    while (!sender.finished()) {
      const std::string_view piece = sender.next();
      got.push_back(piece.size());
      joined.append(piece);
    }
    EXPECT_EQ(got, c.pieces) << c.size << "/" << c.chunk;
    EXPECT_EQ(joined, *data);
  }
}

TEST(Incr, ReceiverJoinsPiecesAndStopsAtTheBound) {
  // Six bytes are exactly "abc" plus "def", so the bound itself is allowed and the next byte is
  // the first refused.
  transfer::IncrReceiver receiver(6);
  // False means the piece was taken and more may follow, true means the end; a refusal holds no
  // value at all.
  EXPECT_EQ(receiver.add("abc"), false);
  EXPECT_EQ(receiver.add("def"), false);
  EXPECT_FALSE(receiver.add("g").has_value());
  EXPECT_EQ(receiver.add(""), true);
  // The refused "g" left no trace in the joined data.
  EXPECT_EQ(receiver.take(), "abcdef");
}

}  // namespace
