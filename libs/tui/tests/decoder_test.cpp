// The input decoder over byte strings as terminals send them. Every case is
// fed whole, one byte at a time and split in two at every offset: a read may
// end anywhere, and the result must not depend on where.
#include "term/decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using term::chr;
using term::Event;
using term::fkey;
using term::key;
using term::Key;
using term::KeyCode;
using term::Mod;
using term::Mouse;
using term::MouseButton;
using term::MouseKind;

// Feeds the decoder byte strings and compares the events with the expected ones, both as readable
// text and as values. Most tests are tables run through expect_all_splits, which uses a fresh
// decoder for each way of cutting the input, so no state leaks between runs. Each run ends with
// flush_pending, which stands for the time-out that settles an unfinished sequence. Tests that
// depend on when the flush comes, or on state kept between feeds, drive a decoder by hand.
std::string show(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) out += term::describe(e) + " ";
  return out;
}

std::vector<Event> decode_whole(const std::string& bytes) {
  term::Decoder d;
  std::vector<Event> out = d.feed(bytes);
  d.flush_pending(out);
  return out;
}

// The view covers a loop variable that lasts for one step, so the decoder has to keep its own copy
// of unfinished bytes.
std::vector<Event> decode_bytewise(const std::string& bytes) {
  term::Decoder d;
  std::vector<Event> out;
  for (const char c : bytes) d.feed(std::string_view(&c, 1), out);
  d.flush_pending(out);
  return out;
}

// No flush between the two parts: a cut alone must not settle an unfinished sequence, only the
// flush at the end may.
std::vector<Event> decode_split(const std::string& bytes, std::size_t at) {
  term::Decoder d;
  std::vector<Event> out = d.feed(std::string_view(bytes).substr(0, at));
  d.feed(std::string_view(bytes).substr(at), out);
  d.flush_pending(out);
  return out;
}

struct Case {
  std::string bytes;
  std::vector<Event> events;
};

void expect_all_splits(const Case& c) {
  // Wrapped in a Paste just so that describe can render the raw input for the failure message.
  const std::string where = "bytes: " + show({term::Paste{c.bytes}});
  const std::string want = show(c.events);
  EXPECT_EQ(show(decode_whole(c.bytes)), want) << where;
  // The text gives a readable failure; the comparison of values does not depend on what describe
  // prints.
  EXPECT_TRUE(decode_whole(c.bytes) == c.events) << where;
  EXPECT_EQ(show(decode_bytewise(c.bytes)), want) << where << " one byte at a time";
  // Starts at 1 and stops before the size, so both parts hold at least one byte: 5 bytes give 4
  // splits, a single byte none.
  for (std::size_t at = 1; at < c.bytes.size(); ++at)
    EXPECT_EQ(show(decode_split(c.bytes, at)), want) << where << " split at " << at;
}

// Coordinates are the decoded ones, counted from 0, while most reports on the wire count from 1.
Mouse mouse(MouseKind kind, MouseButton button, std::uint16_t x, std::uint16_t y,
            Mod mods = Mod::None) {
  return Mouse{kind, button, x, y, mods};
}

TEST(Decoder, TextAndControlBytes) {
  // A control byte maps to the letter 64 places above it, in lower case, with Ctrl: 0x17 is 23, so
  // w. Carriage return, tab, 0x08 and 0x7f are keys of their own, but a line feed stays Ctrl+j.
  // The zero byte needs the counted constructor, since a literal would end at it.
  const Case cases[] = {
      {"a", {chr(U'a')}},
      {"aZ9 ", {chr(U'a'), chr(U'Z'), chr(U'9'), chr(U' ')}},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {chr(U'é'), chr(U'€'), chr(U'\U0001F600')}},
      {"\r", {key(KeyCode::Enter)}},
      {"\t", {key(KeyCode::Tab)}},
      {"\x7f", {key(KeyCode::Backspace)}},
      {"\x08", {key(KeyCode::Backspace)}},
      {std::string(1, '\0'), {chr(U' ', Mod::Ctrl)}},
      {"\x01\x03\x17\x1a",
       {chr(U'a', Mod::Ctrl), chr(U'c', Mod::Ctrl), chr(U'w', Mod::Ctrl), chr(U'z', Mod::Ctrl)}},
      {"\n", {chr(U'j', Mod::Ctrl)}},
      {"\x1c\x1d\x1e\x1f",
       {chr(U'\\', Mod::Ctrl), chr(U']', Mod::Ctrl), chr(U'^', Mod::Ctrl), chr(U'_', Mod::Ctrl)}},
  };
  for (const Case& c : cases) expect_all_splits(c);
}

TEST(Decoder, InvalidUtf8BecomesReplacementCharacters) {
  // A sequence that breaks off gives one replacement, and the byte that broke it is decoded anew:
  // E2 82 then a gives U+FFFD and a. Bytes that cannot start or continue a character give one
  // each, hence two for C0 AF and three for the surrogate.
  const Case cases[] = {
      {"\xFF", {chr(0xFFFD)}},
      {"\x80x", {chr(0xFFFD), chr(U'x')}},
      {"\xC0\xAF", {chr(0xFFFD), chr(0xFFFD)}},
      {"\xE2\x82"
       "a",
       {chr(0xFFFD), chr(U'a')}},
      {"\xED\xA0\x80", {chr(0xFFFD), chr(0xFFFD), chr(0xFFFD)}},  // a surrogate
      {"\x9b"
       "2J",
       {chr(0xFFFD), chr(U'2'), chr(U'J')}},  // 8-bit CSI is not a sequence
  };
  for (const Case& c : cases) expect_all_splits(c);
}

TEST(Decoder, AnUnfinishedCharacterWaitsUntilFlushed) {
  term::Decoder d;
  // E2 announces three bytes and only two are here, so nothing may come out yet.
  EXPECT_TRUE(d.feed("\xE2\x82").empty());
  EXPECT_TRUE(d.has_pending());
  EXPECT_TRUE(d.flush_pending() == std::vector<Event>{chr(0xFFFD)});
  EXPECT_FALSE(d.has_pending());
}

TEST(Decoder, EscAndAlt) {
  // ESC adds Alt to the key that follows, on top of its other modifiers. If the input ends after
  // ESC and [ or O, the flush turns the introducer into a plain key with Alt. A second ESC does
  // not become Alt+Esc: the first is a key by itself, and the second can still begin a sequence,
  // as the last case shows.
  const Case cases[] = {
      {"\x1b", {key(KeyCode::Esc)}},
      {"\x1b\x1b", {key(KeyCode::Esc), key(KeyCode::Esc)}},
      {"\x1b"
       "a",
       {chr(U'a', Mod::Alt)}},
      {"\x1b"
       "A",
       {chr(U'A', Mod::Alt)}},
      {"\x1b\xC3\xA9", {chr(U'é', Mod::Alt)}},
      {"\x1b\x01", {chr(U'a', Mod::Ctrl | Mod::Alt)}},
      {"\x1b\x7f", {key(KeyCode::Backspace, Mod::Alt)}},
      {"\x1b\r", {key(KeyCode::Enter, Mod::Alt)}},
      {"\x1b[", {chr(U'[', Mod::Alt)}},
      {"\x1bO", {chr(U'O', Mod::Alt)}},
      {"\x1b[\r", {chr(U'[', Mod::Alt), key(KeyCode::Enter)}},
      {"\x1bO\x1b", {chr(U'O', Mod::Alt), key(KeyCode::Esc)}},
      {"\x1b\x1b[A", {key(KeyCode::Esc), key(KeyCode::Up)}},
  };
  for (const Case& c : cases) expect_all_splits(c);
}

TEST(Decoder, ALoneEscWaitsForTheTimeOut) {
  term::Decoder d;
  EXPECT_TRUE(d.feed("\x1b").empty());
  EXPECT_TRUE(d.has_pending());
  // No flush came in between, so the waiting ESC and these two bytes make one arrow key.
  EXPECT_TRUE(d.feed("[A") == std::vector<Event>{key(KeyCode::Up)});
  EXPECT_TRUE(d.feed("\x1b").empty());
  EXPECT_TRUE(d.flush_pending() == std::vector<Event>{key(KeyCode::Esc)});
  EXPECT_TRUE(d.feed("j") == std::vector<Event>{chr(U'j')});  // after the time-out: no Alt
  EXPECT_TRUE(d.flush_pending().empty());
}

TEST(Decoder, CursorAndEditingKeys) {
  // The modifier parameter is 1 plus a sum of Shift 1, Alt 2 and Ctrl 4: 6 is 1+4+1, Ctrl and
  // Shift, and 8 is all three. The same key may come in several forms, with [ or O or as a number
  // before a tilde. Where a numbered key ends in ^, $ or @ instead, that last byte itself carries
  // Ctrl, Shift or both.
  const Case cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {key(KeyCode::Up), key(KeyCode::Down), key(KeyCode::Right), key(KeyCode::Left)}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD",
       {key(KeyCode::Up), key(KeyCode::Down), key(KeyCode::Right), key(KeyCode::Left)}},
      {"\x1b[1;2A", {key(KeyCode::Up, Mod::Shift)}},
      {"\x1b[1;5D", {key(KeyCode::Left, Mod::Ctrl)}},
      {"\x1b[1;6C", {key(KeyCode::Right, Mod::Ctrl | Mod::Shift)}},
      {"\x1b[1;3B", {key(KeyCode::Down, Mod::Alt)}},
      {"\x1b[1;8A", {key(KeyCode::Up, Mod::Ctrl | Mod::Alt | Mod::Shift)}},
      {"\x1bO5A", {key(KeyCode::Up, Mod::Ctrl)}},
      {"\x1b[a\x1bOb", {key(KeyCode::Up, Mod::Shift), key(KeyCode::Down, Mod::Ctrl)}},
      {"\x1b[H\x1b[F\x1bOH\x1bOF",
       {key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Home), key(KeyCode::End)}},
      {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Home), key(KeyCode::End)}},
      {"\x1b[1;5H", {key(KeyCode::Home, Mod::Ctrl)}},
      {"\x1b[2~\x1b[3~", {key(KeyCode::Insert), key(KeyCode::Delete)}},
      {"\x1b[3;5~", {key(KeyCode::Delete, Mod::Ctrl)}},
      {"\x1b[5~\x1b[6~", {key(KeyCode::PageUp), key(KeyCode::PageDown)}},
      {"\x1b[5;5~\x1b[6;5~", {key(KeyCode::PageUp, Mod::Ctrl), key(KeyCode::PageDown, Mod::Ctrl)}},
      {"\x1b[5^\x1b[6$\x1b[3@",
       {key(KeyCode::PageUp, Mod::Ctrl), key(KeyCode::PageDown, Mod::Shift),
        key(KeyCode::Delete, Mod::Ctrl | Mod::Shift)}},
      {"\x1b[Z", {key(KeyCode::BackTab, Mod::Shift)}},
      {"\x1b[1;5Z", {key(KeyCode::BackTab, Mod::Shift | Mod::Ctrl)}},
      {"\x1b[E\x1bOE", {key(KeyCode::Begin), key(KeyCode::Begin)}},
  };
  for (const Case& c : cases) expect_all_splits(c);
}

TEST(Decoder, FunctionKeys) {
  // The numbers before the tilde have gaps: F5 is 15 but F6 is 17, and F10 is 21 but F11 is 23. A
  // formula over the whole range would therefore be off.
  const Case cases[] = {
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {fkey(1), fkey(2), fkey(3), fkey(4)}},
      {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {fkey(1), fkey(2), fkey(3), fkey(4)}},
      {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {fkey(5), fkey(6), fkey(7), fkey(8), fkey(9), fkey(10), fkey(11), fkey(12)}},
      {"\x1b[25~\x1b[34~", {fkey(13), fkey(20)}},
      {"\x1b[1;2P\x1b[1;5R", {fkey(1, Mod::Shift), fkey(3, Mod::Ctrl)}},
      {"\x1b[15;5~", {fkey(5, Mod::Ctrl)}},
      {"\x1b[[A\x1b[[E", {fkey(1), fkey(5)}},  // Linux console
      {"\x1b[57376u", {fkey(13)}},
  };
  for (const Case& c : cases) expect_all_splits(c);
}

TEST(Decoder, ExtendedKeyForms) {
  // The first number is a code point and the second the modifier sum plus 1. Shift turns a letter
  // into upper case, but 59 with Shift stays a semicolon, because the shifted character depends on
  // the keyboard layout; it is used only when sent along, as in 59:58. A number after a colon in
  // the modifier field gives the kind of event, 2 for repeat and 3 for release.
  const Case cases[] = {
      {"\x1b[61;5u", {chr(U'=', Mod::Ctrl)}},
      {"\x1b[27;5;61~", {chr(U'=', Mod::Ctrl)}},  // modifyOtherKeys
      {"\x1b[97;5u", {chr(U'a', Mod::Ctrl)}},
      {"\x1b[119;5u", {chr(U'w', Mod::Ctrl)}},
      {"\x1b[97;2u", {chr(U'A', Mod::Shift)}},
      {"\x1b[122;6u", {chr(U'Z', Mod::Ctrl | Mod::Shift)}},
      {"\x1b[59;5u\x1b[59;6u", {chr(U';', Mod::Ctrl), chr(U';', Mod::Ctrl | Mod::Shift)}},
      {"\x1b[59:58;6u", {chr(U':', Mod::Ctrl | Mod::Shift)}},  // with the shifted key
      {"\x1b[58;5u\x1b[33;5u", {chr(U':', Mod::Ctrl), chr(U'!', Mod::Ctrl)}},
      {"\x1b[32;5u", {chr(U' ', Mod::Ctrl)}},
      {"\x1b[13u\x1b[9u\x1b[27u\x1b[127u",
       {key(KeyCode::Enter), key(KeyCode::Tab), key(KeyCode::Esc), key(KeyCode::Backspace)}},
      {"\x1b[9;2u", {key(KeyCode::BackTab, Mod::Shift)}},
      {"\x1b[13;5u", {key(KeyCode::Enter, Mod::Ctrl)}},
      {"\x1b[97;3u", {chr(U'a', Mod::Alt)}},
      {"\x1b[97;1:2u", {Key{KeyCode::Char, U'a', 0, Mod::None, term::KeyKind::Repeat}}},
      {"\x1b[97;1:3u", {Key{KeyCode::Char, U'a', 0, Mod::None, term::KeyKind::Release}}},
      {"\x1b[1;5:3A", {Key{KeyCode::Up, 0, 0, Mod::Ctrl, term::KeyKind::Release}}},
      {"\x1b[57399u\x1b[57414u\x1b[57419u", {chr(U'0'), key(KeyCode::Enter), key(KeyCode::Up)}},
      {"\x1b[57441;2u", {key(KeyCode::Null, Mod::Shift)}},  // a modifier key by itself
      {"\x1bOM\x1bOp\x1bOX", {key(KeyCode::Enter), chr(U'0'), chr(U'=')}},  // keypad
  };
  for (const Case& c : cases) expect_all_splits(c);
}

TEST(Decoder, MouseReports) {
  using enum MouseKind;
  // The button number is a sum: 4 Shift, 8 Alt, 16 Ctrl, 32 motion and 64 wheel, so 69 is 64+4+1,
  // scrolling down with Shift. In the < form the final M is a press and m a release. X10 adds 32
  // to each value and sends it as one byte: + is 43, less 32 and less 1 gives 10, and 0xff gives
  // 222. The urxvt form adds 32 to the button only, so 34 is button 2.
  const Case cases[] = {
      {"\x1b[<0;1;1M", {mouse(Down, MouseButton::Left, 0, 0)}},
      {"\x1b[<0;10;5m", {mouse(Up, MouseButton::Left, 9, 4)}},
      {"\x1b[<2;3;4M", {mouse(Down, MouseButton::Right, 2, 3)}},
      {"\x1b[<1;3;4M", {mouse(Down, MouseButton::Middle, 2, 3)}},
      {"\x1b[<32;7;8M", {mouse(Drag, MouseButton::Left, 6, 7)}},
      {"\x1b[<35;7;8M", {mouse(Moved, MouseButton::None, 6, 7)}},
      {"\x1b[<64;2;2M\x1b[<65;2;2M",
       {mouse(ScrollUp, MouseButton::None, 1, 1), mouse(ScrollDown, MouseButton::None, 1, 1)}},
      {"\x1b[<66;2;2M\x1b[<67;2;2M",
       {mouse(ScrollLeft, MouseButton::None, 1, 1), mouse(ScrollRight, MouseButton::None, 1, 1)}},
      {"\x1b[<16;300;200M", {mouse(Down, MouseButton::Left, 299, 199, Mod::Ctrl)}},
      {"\x1b[<69;2;2M", {mouse(ScrollDown, MouseButton::None, 1, 1, Mod::Shift)}},
      {"\x1b[<8;1;1M", {mouse(Down, MouseButton::Left, 0, 0, Mod::Alt)}},
      {"\x1b[M !!", {mouse(Down, MouseButton::Left, 0, 0)}},  // X10
      {"\x1b[M#++", {mouse(Up, MouseButton::Left, 10, 10)}},  // X10 release
      {"\x1b[M@!!", {mouse(Drag, MouseButton::Left, 0, 0)}},
      {"\x1b[M\x60!!", {mouse(ScrollUp, MouseButton::None, 0, 0)}},
      {"\x1b[M\"\xff\xff", {mouse(Down, MouseButton::Right, 222, 222)}},  // raw high bytes
      {"\x1b[34;5;6M\x1b[35;5;6M",
       {mouse(Down, MouseButton::Right, 4, 5),  // urxvt
        mouse(Up, MouseButton::Right, 4, 5)}},
      {"\x1b[96;1;1M", {mouse(ScrollUp, MouseButton::None, 0, 0)}},
  };
  for (const Case& c : cases) expect_all_splits(c);
}

TEST(Decoder, FocusAndPaste) {
  // Between the markers everything is text, including carriage returns and escape sequences that
  // would otherwise be keys. Only the complete end marker closes a paste: a broken one stays in
  // the text, even directly before the real one. Invalid UTF-8 is still replaced.
  const Case cases[] = {
      {"\x1b[I\x1b[O", {term::FocusGained{}, term::FocusLost{}}},
      {"\x1b[200~hello\x1b[201~", {term::Paste{"hello"}}},
      {"\x1b[200~:q!\r\x1b[201~x", {term::Paste{":q!\r"}, chr(U'x')}},
      {"\x1b[200~a\x1b[2Jb\x1b\x1b[20x\x1b[201~", {term::Paste{"a\x1b[2Jb\x1b\x1b[20x"}}},
      {"\x1b[200~\x1b[201~", {term::Paste{""}}},
      {"\x1b[200~\xC3\xA9\xFF\x1b[201~", {term::Paste{"\xC3\xA9\xEF\xBF\xBD"}}},
      {"\x1b[200~\x1b[201\x1b[201~", {term::Paste{"\x1b[201"}}},
      {"\x1b[201~a", {chr(U'a')}},  // a stray end marker
  };
  for (const Case& c : cases) expect_all_splits(c);
}

TEST(Decoder, APasteWaitsForItsEndAcrossFlushes) {
  term::Decoder d;
  EXPECT_TRUE(d.feed("\x1b[200~one\x1b").empty());
  // A flush does not end an open paste or treat its trailing ESC as a key. has_pending is false,
  // so a caller has nothing to time out, and the ESC reappears in the text once more input shows
  // it was no end marker.
  EXPECT_TRUE(d.flush_pending().empty());
  EXPECT_FALSE(d.has_pending());
  EXPECT_TRUE(d.feed("two\x1b[201~") == std::vector<Event>{term::Paste{"one\x1btwo"}});
}

TEST(Decoder, UnknownAndBrokenSequencesAreDroppedAndDecodingGoesOn) {
  // Well-formed but unknown sequences vanish up to and including their final byte, so none of
  // their digits show up as typed text. An ESC or a carriage return inside a sequence drops what
  // came before and keeps its own meaning.
  const Case cases[] = {
      {"\x1b[?1;2cx", {chr(U'x')}},  // a device attributes report
      {"\x1b[>0;95;0cx", {chr(U'x')}},
      {"\x1b[99~x", {chr(U'x')}},  // no such key
      {"\x1b[12;34;56qx", {chr(U'x')}},
      {"\x1b[1;5\x1b[B", {key(KeyCode::Down)}},  // ESC cuts a sequence short
      {"\x1b[1;5\rx", {key(KeyCode::Enter), chr(U'x')}},
      {"\x1b[<0;1M", {}},  // too few mouse fields
      {"\x1bO~x", {chr(U'x')}},
  };
  for (const Case& c : cases) expect_all_splits(c);
}

TEST(Decoder, UnfinishedSequencesAreDroppedAtTheTimeOut) {
  const Case cases[] = {
      {"\x1b[1;5", {}},
      {"\x1b[<0;1;1", {}},
      {"\x1b[M !", {}},
      {"x\x1b[2", {chr(U'x')}},
  };
  for (const Case& c : cases) {
    term::Decoder d;
    std::vector<Event> out = d.feed(c.bytes);
    d.flush_pending(out);
    EXPECT_EQ(show(out), show(c.events)) << show({term::Paste{c.bytes}});
    // The flush must leave nothing behind: the a that follows has to be a plain key, not the end
    // of the dropped sequence.
    EXPECT_FALSE(d.has_pending());
    EXPECT_TRUE(d.feed("a") == std::vector<Event>{chr(U'a')});
  }
}

TEST(Decoder, AnEndlessSequenceIsCappedAndDecodingResynchronises) {
  term::Decoder d;
  std::vector<Event> out = d.feed("\x1b[");
  // Sends 20,000 parameter bytes with no final byte. None may come out as text, and the tilde that
  // ends the sequence is swallowed with it, so q is the first event.
  for (int i = 0; i < 10000; ++i) d.feed("1;", out);
  EXPECT_TRUE(out.empty());
  d.feed("~q", out);
  EXPECT_TRUE(out == std::vector<Event>{chr(U'q')}) << show(out);
}

TEST(Decoder, AnOverlongSequenceIsDroppedWholeOrInPieces) {
  // As long as the limit itself, so with the introducer the sequence exceeds it whatever its
  // value.
  const std::string zeros(term::Decoder::kMaxSequence, '0');
  expect_all_splits({"\x1b[1;" + zeros + "5Ax", {chr(U'x')}});
  expect_all_splits({"\x1bO" + zeros + "5Ax", {chr(U'x')}});
  // rxvt's Shift mark ends an overlong sequence as it ends a short one.
  const std::string ones(70, '1');
  expect_all_splits({"\x1b[" + ones + "$x", {chr(U'x')}});
  expect_all_splits({"\x1bO" + ones + "$x", {chr(U'x')}});
  // Just inside the limit: 4 bytes in front, 8 zeros fewer and 2 bytes behind come to kMaxSequence
  // minus 2. Leading zeros do not change the number, so the modifier is still 5, Ctrl.
  expect_all_splits({"\x1b[1;" + zeros.substr(8) + "5A", {key(KeyCode::Up, Mod::Ctrl)}});
}

TEST(Decoder, AnEndlessPasteKeepsOnlyItsCap) {
  term::Decoder d;
  std::vector<Event> out = d.feed("\x1b[200~");
  const std::string chunk(4096, 'p');
  // The division rounds down, so adding 10 sends at least nine chunks more than the cap holds.
  const std::size_t chunks = term::Decoder::kMaxPaste / chunk.size() + 10;
  for (std::size_t i = 0; i < chunks; ++i) d.feed(chunk, out);
  d.feed("\x1b[201~z", out);
  // Stops the test here if the count is wrong, because the lines below index both events.
  ASSERT_EQ(out.size(), 2u);
  // The surplus is dropped but the paste is still delivered, cut to exactly the cap, and its end
  // marker is still recognised, so z is a key again.
  EXPECT_EQ(std::get<term::Paste>(out[0]).text.size(), term::Decoder::kMaxPaste);
  EXPECT_TRUE(out[1] == Event{chr(U'z')});
}

TEST(Decoder, LegacyReleaseNamesTheLastPressedButton) {
  term::Decoder d;
  // The quote is 34, less 32 gives button 2, right. The # gives 3, which says only that some
  // button was released, so the decoder has to remember the press.
  const std::vector<Event> out = d.feed("\x1b[M\"!!\x1b[M#!!");
  EXPECT_EQ(show(out), show({mouse(MouseKind::Down, MouseButton::Right, 0, 0),
                             mouse(MouseKind::Up, MouseButton::Right, 0, 0)}));
}

}  // namespace
