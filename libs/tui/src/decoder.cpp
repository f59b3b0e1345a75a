// The input decoder: ground-state keys and UTF-8, CSI and SS3 key sequences
// in their xterm, rxvt, Linux console, modifyOtherKeys and CSI-u forms,
// mouse reports in SGR, X10 and urxvt encodings, focus reports and
// bracketed paste.
#include "term/decoder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace term {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::uint32_t kNumberCap = 0xFFFFFF;

// What one step of parsing made of the front of the pending bytes.
struct Step {
  enum Kind { Emit, Nothing, NeedMore, StartPaste } kind = Nothing;
  std::size_t consumed = 0;
  Event event{};
};

Step emit(Event e, std::size_t consumed) {
  return {Step::Emit, consumed, std::move(e)};
}
Step nothing(std::size_t consumed) {
  return {Step::Nothing, consumed, {}};
}
Step need_more() {
  return {Step::NeedMore, 0, {}};
}

// One numeric parameter of a control sequence, with its ':' sub-parameters.
struct Param {
  std::array<std::uint32_t, 3> v{};
  std::uint8_t count = 0;  // values present (0 for an empty parameter)
};

struct Params {
  std::array<Param, 8> p{};
  std::size_t count = 0;
  std::uint32_t at(std::size_t i, std::uint32_t fallback = 0) const {
    return i < count && p[i].count > 0 ? p[i].v[0] : fallback;
  }
  std::uint32_t sub(std::size_t i, std::size_t j) const {
    return i < count && j < p[i].count ? p[i].v[j] : 0;
  }
};

// Reads "1;5:2" and the like; extra parameters and sub-parameters are ignored.
Params parse_params(std::string_view text) {
  Params out;
  if (text.empty()) return out;
  out.count = 1;
  std::size_t sub = 0;
  for (const char c : text) {
    if (c == ';') {
      if (out.count < out.p.size()) ++out.count;
      sub = 0;
      continue;
    }
    Param& param = out.p[out.count - 1];
    if (c == ':') {
      sub = std::min<std::size_t>(sub + 1, param.v.size());
      continue;
    }
    if (!text::is_ascii_digit(c) || sub >= param.v.size()) continue;
    param.count = static_cast<std::uint8_t>(std::max<std::size_t>(param.count, sub + 1));
    param.v[sub] = std::min<std::uint32_t>(param.v[sub] * 10 + (c - '0'), kNumberCap);
  }
  return out;
}

// The xterm modifier parameter: 1 + a bit set of Shift 1, Alt 2, Ctrl 4.
// Higher bits (Super, Hyper, Meta, lock states) are not reported.
Mod mods_from(std::uint32_t param) {
  if (param < 2) return Mod::None;
  const std::uint32_t bits = (param - 1) & 7;
  return static_cast<Mod>(bits);
}

KeyKind kind_from(std::uint32_t event_type) {
  if (event_type == 2) return KeyKind::Repeat;
  if (event_type == 3) return KeyKind::Release;
  return KeyKind::Press;
}

Key with_mods(Key k, Mod mods) {
  k.mods = k.mods | mods;
  return k;
}

// A byte below 0x20 or DEL, as the key a terminal means by it.
Key control_key(unsigned char b) {
  switch (b) {
    case 0x00:
      return chr(U' ', Mod::Ctrl);
    case 0x08:
    case 0x7F:
      return key(KeyCode::Backspace);
    case 0x09:
      return key(KeyCode::Tab);
    case 0x0D:
      return key(KeyCode::Enter);
    case 0x1B:
      return key(KeyCode::Esc);
    default:
      break;
  }
  if (b <= 0x1A) return chr(U'a' + (b - 1), Mod::Ctrl);
  return chr(static_cast<char32_t>(b + 0x40), Mod::Ctrl);  // 0x1C..0x1F: \ ] ^ _
}

bool is_control_byte(unsigned char b) {
  return b < 0x20 || b == 0x7F;
}

// The length a UTF-8 lead byte announces, 0 for a byte that cannot lead.
std::size_t utf8_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// True when the bytes so far can still become one valid character.
bool valid_utf8_prefix(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  for (std::size_t i = 1; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (i == 1 && lead == 0xE0) lo = 0xA0;
    if (i == 1 && lead == 0xED) hi = 0x9F;
    if (i == 1 && lead == 0xF0) lo = 0x90;
    if (i == 1 && lead == 0xF4) hi = 0x8F;
    if (b < lo || b > hi) return false;
  }
  return true;
}

Step parse_char(std::string_view s, bool at_end) {
  const std::size_t need = utf8_length(static_cast<unsigned char>(s[0]));
  if (need > s.size() && valid_utf8_prefix(s) && !at_end) return need_more();
  const text::Decoded d = text::decode_utf8(s, 0);
  return emit(chr(d.valid ? d.code_point : char32_t{0xFFFD}), d.length);
}

// The number of "CSI n ~" keys.
std::optional<Key> tilde_key(std::uint32_t n) {
  switch (n) {
    case 1:
    case 7:
      return key(KeyCode::Home);
    case 2:
      return key(KeyCode::Insert);
    case 3:
      return key(KeyCode::Delete);
    case 4:
    case 8:
      return key(KeyCode::End);
    case 5:
      return key(KeyCode::PageUp);
    case 6:
      return key(KeyCode::PageDown);
    default:
      break;
  }
  // F1..F20 skip 16, 22, 27 and 30, as the VT220 keyboard did.
  static constexpr std::array<std::uint8_t, 20> kFn = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                                       23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (std::size_t i = 0; i < 20; ++i)
    if (kFn[i] == n) return fkey(static_cast<std::uint8_t>(i + 1));
  return std::nullopt;
}

// The final byte of "CSI 1;m X" and "SS3 X" keys.
std::optional<Key> letter_key(char final) {
  switch (final) {
    case 'A':
      return key(KeyCode::Up);
    case 'B':
      return key(KeyCode::Down);
    case 'C':
      return key(KeyCode::Right);
    case 'D':
      return key(KeyCode::Left);
    case 'H':
      return key(KeyCode::Home);
    case 'F':
      return key(KeyCode::End);
    case 'E':
      return key(KeyCode::Begin);
    case 'P':
      return fkey(1);
    case 'Q':
      return fkey(2);
    case 'R':
      return fkey(3);
    case 'S':
      return fkey(4);
    case 'Z':
      return key(KeyCode::BackTab, Mod::Shift);
    default:
      return std::nullopt;
  }
}

// The keypad in application mode sends SS3 with these finals.
std::optional<Key> keypad_key(char final) {
  if (final >= 'p' && final <= 'y') return chr(U'0' + (final - 'p'));
  switch (final) {
    case 'M':
      return key(KeyCode::Enter);
    case 'I':
      return key(KeyCode::Tab);
    case 'X':
      return chr(U'=');
    case 'j':
      return chr(U'*');
    case 'k':
      return chr(U'+');
    case 'l':
      return chr(U',');
    case 'm':
      return chr(U'-');
    case 'n':
      return chr(U'.');
    case 'o':
      return chr(U'/');
    default:
      return std::nullopt;
  }
}

// Codes of the extended keyboard protocol's private-use range.
Key functional_key(std::uint32_t code) {
  if (code >= 57376 && code <= 57398) return fkey(static_cast<std::uint8_t>(13 + code - 57376));
  if (code >= 57399 && code <= 57408) return chr(U'0' + (code - 57399));
  static constexpr std::array<char32_t, 7> kKeypadChars = {U'.', U'/', U'*', U'-', U'+', 0, U'='};
  if (code >= 57409 && code <= 57415) {
    const char32_t c = kKeypadChars[code - 57409];
    return c != 0 ? chr(c) : key(KeyCode::Enter);
  }
  static constexpr std::array<KeyCode, 11> kKeypadKeys = {
      KeyCode::Left,   KeyCode::Right,    KeyCode::Up,   KeyCode::Down,
      KeyCode::PageUp, KeyCode::PageDown, KeyCode::Home, KeyCode::End,
      KeyCode::Insert, KeyCode::Delete,   KeyCode::Begin};
  if (code >= 57417 && code <= 57427) return key(kKeypadKeys[code - 57417]);
  if (code == 57416) return chr(U',');
  return key(KeyCode::Null);  // lock, media and modifier keys
}

bool is_scalar(std::uint32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// A key by its Unicode code, as CSI-u and modifyOtherKeys report it, with the
// shifted character when the terminal sends one.
std::optional<Key> unicode_key(std::uint32_t code, std::uint32_t shifted, Mod mods) {
  Key k;
  switch (code) {
    case 9:
      k = has(mods, Mod::Shift) ? key(KeyCode::BackTab) : key(KeyCode::Tab);
      break;
    case 13:
      k = key(KeyCode::Enter);
      break;
    case 27:
      k = key(KeyCode::Esc);
      break;
    case 8:
    case 127:
      k = key(KeyCode::Backspace);
      break;
    default:
      if (code >= 57344 && code <= 63743) {
        k = functional_key(code);
      } else if (code >= 0x20 && is_scalar(code) && !(code >= 0x7F && code <= 0x9F)) {
        char32_t c = code;
        if (has(mods, Mod::Shift) && shifted != 0 && is_scalar(shifted))
          c = shifted;
        else if (has(mods, Mod::Shift) && text::is_ascii_lower(c))
          c = static_cast<char32_t>(text::ascii_upper(static_cast<char>(c)));
        k = chr(c);
      } else {
        return std::nullopt;
      }
  }
  return with_mods(k, mods);
}

// "CSI code[:shifted] ; mods[:event] u" and "CSI 27 ; mods ; code ~".
Step csi_u_key(std::uint32_t code, std::uint32_t shifted, std::uint32_t mods_param,
               std::uint32_t event_type) {
  std::optional<Key> k = unicode_key(code, shifted, mods_from(mods_param));
  if (!k) return nothing(0);
  k->kind = kind_from(event_type);
  return emit(*k, 0);
}

// The button byte shared by the SGR, X10 and urxvt mouse encodings.
std::optional<Mouse> mouse_event(std::uint32_t b, std::uint32_t x, std::uint32_t y, bool release,
                                 MouseButton& last_button) {
  Mouse m;
  m.x = static_cast<std::uint16_t>(std::min<std::uint32_t>(x > 0 ? x - 1 : 0, 0xFFFF));
  m.y = static_cast<std::uint16_t>(std::min<std::uint32_t>(y > 0 ? y - 1 : 0, 0xFFFF));
  if (b & 4) m.mods = m.mods | Mod::Shift;
  if (b & 8) m.mods = m.mods | Mod::Alt;
  if (b & 16) m.mods = m.mods | Mod::Ctrl;
  if (b & 128) return std::nullopt;  // buttons 8 to 11
  if (b & 64) {
    static constexpr std::array<MouseKind, 4> kWheel = {
        MouseKind::ScrollUp, MouseKind::ScrollDown, MouseKind::ScrollLeft, MouseKind::ScrollRight};
    m.kind = kWheel[b & 3];
    return m;
  }
  static constexpr std::array<MouseButton, 4> kButtons = {MouseButton::Left, MouseButton::Middle,
                                                          MouseButton::Right, MouseButton::None};
  m.button = kButtons[b & 3];
  if (b & 32) {
    m.kind = m.button == MouseButton::None ? MouseKind::Moved : MouseKind::Drag;
  } else if (release || m.button == MouseButton::None) {
    m.kind = MouseKind::Up;
    // Legacy encodings report a release without its button: it is the last one pressed.
    if (m.button == MouseButton::None) m.button = last_button;
  } else {
    m.kind = MouseKind::Down;
    last_button = m.button;
  }
  return m;
}

Step mouse_step(std::optional<Mouse> m) {
  return m ? emit(*m, 0) : nothing(0);
}

// "CSI n ~" in all its meanings: paste start, modifyOtherKeys, editing and function keys.
Step tilde_sequence(const Params& ps) {
  const std::uint32_t n = ps.at(0);
  if (n == 200) return {Step::StartPaste, 0, {}};
  if (n == 27) return csi_u_key(ps.at(2), 0, ps.at(1), ps.sub(1, 1));
  std::optional<Key> k = tilde_key(n);
  if (!k) return nothing(0);
  k->mods = mods_from(ps.at(1));
  k->kind = kind_from(ps.sub(1, 1));
  return emit(*k, 0);
}

// rxvt marks modified editing keys by the final byte: $ Shift, ^ Ctrl, @ both.
Step rxvt_tilde(const Params& ps, char final) {
  std::optional<Key> k = tilde_key(ps.at(0));
  if (!k) return nothing(0);
  k->mods = final == '$' ? Mod::Shift : final == '^' ? Mod::Ctrl : Mod::Ctrl | Mod::Shift;
  return emit(*k, 0);
}

// A complete CSI sequence: its parameter text (private marker included) and final byte.
Step csi_sequence(std::string_view params, char final, MouseButton& last_button) {
  const char marker = params.empty() ? '\0' : params[0];
  if (marker == '<') {
    if (final != 'M' && final != 'm') return nothing(0);
    const Params ps = parse_params(params.substr(1));
    if (ps.count < 3) return nothing(0);
    return mouse_step(mouse_event(ps.at(0), ps.at(1), ps.at(2), final == 'm', last_button));
  }
  if (marker == '?' || marker == '>' || marker == '=') return nothing(0);  // reports
  const Params ps = parse_params(params);
  if (params.empty()) {
    if (final == 'I') return emit(FocusGained{}, 0);
    if (final == 'O') return emit(FocusLost{}, 0);
    static constexpr std::string_view kShiftArrows = "abcd";  // rxvt
    if (const auto at = kShiftArrows.find(final); at != std::string_view::npos)
      return emit(with_mods(*letter_key(static_cast<char>('A' + at)), Mod::Shift), 0);
  }
  switch (final) {
    case '~':
      return tilde_sequence(ps);
    case '$':
    case '^':
    case '@':
      return rxvt_tilde(ps, final);
    case 'u':
      return csi_u_key(ps.at(0), ps.sub(0, 1), ps.at(1), ps.sub(1, 1));
    case 'M':  // urxvt: the X10 button byte in decimal, then 1-based x and y
      if (ps.count < 3 || ps.at(0) < 32) return nothing(0);
      return mouse_step(mouse_event(ps.at(0) - 32, ps.at(1), ps.at(2), false, last_button));
    default:
      break;
  }
  std::optional<Key> k = letter_key(final);
  if (!k) return nothing(0);
  k->mods = k->mods | mods_from(ps.at(1));
  k->kind = kind_from(ps.sub(1, 1));
  return emit(*k, 0);
}

// What a byte is to a control sequence under way. One reading for whole
// sequences and for the skipping of overlong ones, so that where a
// sequence ends never depends on how its bytes were split.
enum class SequenceByte { Inside, Final, Foreign };

SequenceByte sequence_byte(unsigned char b) {
  if (b == '$') return SequenceByte::Final;                 // rxvt's Shift mark ends a sequence
  if (b >= 0x20 && b <= 0x3F) return SequenceByte::Inside;  // parameters and intermediates
  if (b >= 0x40 && b <= 0x7E) return SequenceByte::Final;
  return SequenceByte::Foreign;  // a control byte or a byte above 0x7E
}

// Where the control sequence starting at `from` ends: the index of its final
// byte; npos while unfinished; `abort` set to the index of a byte that cannot
// belong to it, which starts afresh.
std::size_t find_final(std::string_view s, std::size_t from, std::size_t& abort) {
  abort = std::string_view::npos;
  for (std::size_t i = from; i < s.size(); ++i) {
    switch (sequence_byte(static_cast<unsigned char>(s[i]))) {
      case SequenceByte::Inside:
        continue;
      case SequenceByte::Final:
        return i;
      case SequenceByte::Foreign:
        abort = i;
        return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// "ESC [ M b x y": three raw bytes, each 32 more than its value.
Step x10_mouse(std::string_view s, bool at_end, MouseButton& last_button) {
  if (s.size() < 6) return at_end ? nothing(s.size()) : need_more();
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::uint32_t b = byte(3) >= 32 ? byte(3) - 32u : 0u;
  const std::uint32_t x = byte(4) >= 32 ? byte(4) - 32u : 0u;
  const std::uint32_t y = byte(5) >= 32 ? byte(5) - 32u : 0u;
  Step step = mouse_step(mouse_event(b, x, y, false, last_button));
  step.consumed = 6;
  return step;
}

// The Linux console's "ESC [ [ A" to "ESC [ [ E" for F1 to F5.
Step linux_fkey(std::string_view s, bool at_end) {
  if (s.size() < 4) return at_end ? nothing(s.size()) : need_more();
  if (s[3] >= 'A' && s[3] <= 'E') return emit(fkey(static_cast<std::uint8_t>(s[3] - 'A' + 1)), 4);
  return nothing(is_control_byte(static_cast<unsigned char>(s[3])) ? 3 : 4);
}

Step parse_csi(std::string_view s, bool at_end, MouseButton& last_button) {
  if (s.size() == 2) return at_end ? emit(chr(U'[', Mod::Alt), 2) : need_more();
  if (s[2] == 'M') return x10_mouse(s, at_end, last_button);
  if (s[2] == '[') return linux_fkey(s, at_end);
  std::size_t abort = 0;
  const std::size_t final = find_final(s, 2, abort);
  if (final == std::string_view::npos) {
    if (abort == 2) return emit(chr(U'[', Mod::Alt), 2);  // Alt+[ and then another key
    if (abort != std::string_view::npos) return nothing(abort);
    return at_end ? nothing(s.size()) : need_more();
  }
  // Too long to be a key or a report: dropped, as when it arrives in pieces.
  if (final > Decoder::kMaxSequence) return nothing(final + 1);
  Step step = csi_sequence(s.substr(2, final - 2), s[final], last_button);
  step.consumed = final + 1;
  return step;
}

// "ESC O X", with an optional modifier number before X as some terminals send it.
Step parse_ss3(std::string_view s, bool at_end) {
  if (s.size() == 2) return at_end ? emit(chr(U'O', Mod::Alt), 2) : need_more();
  std::size_t abort = 0;
  const std::size_t final = find_final(s, 2, abort);
  if (final == std::string_view::npos) {
    if (abort == 2) return emit(chr(U'O', Mod::Alt), 2);
    if (abort != std::string_view::npos) return nothing(abort);
    return at_end ? nothing(s.size()) : need_more();
  }
  if (final > Decoder::kMaxSequence) return nothing(final + 1);
  const Params ps = parse_params(s.substr(2, final - 2));
  const Mod mods = mods_from(ps.count > 1 ? ps.at(1) : ps.at(0));
  const char f = s[final];
  std::optional<Key> k = letter_key(f);
  if (!k) k = keypad_key(f);
  static constexpr std::string_view kCtrlArrows = "abcd";  // rxvt
  if (const auto at = kCtrlArrows.find(f); !k && at != std::string_view::npos)
    k = with_mods(*letter_key(static_cast<char>('A' + at)), Mod::Ctrl);
  if (!k) return nothing(final + 1);
  return emit(with_mods(*k, mods), final + 1);
}

// ESC and what follows it: a sequence, or a key pressed with Alt.
Step parse_escape(std::string_view s, bool at_end, MouseButton& last_button) {
  if (s.size() == 1) return at_end ? emit(key(KeyCode::Esc), 1) : need_more();
  if (s[1] == '[') return parse_csi(s, at_end, last_button);
  if (s[1] == 'O') return parse_ss3(s, at_end);
  if (s[1] == kEsc) return emit(key(KeyCode::Esc), 1);  // the second ESC starts afresh
  const auto b = static_cast<unsigned char>(s[1]);
  Step inner = is_control_byte(b) ? emit(control_key(b), 1) : parse_char(s.substr(1), at_end);
  if (inner.kind == Step::NeedMore) return inner;
  inner.consumed += 1;
  if (Key* k = std::get_if<Key>(&inner.event)) k->mods = k->mods | Mod::Alt;
  return inner;
}

Step parse_one(std::string_view s, bool at_end, MouseButton& last_button) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == 0x1B) return parse_escape(s, at_end, last_button);
  if (is_control_byte(b)) return emit(control_key(b), 1);
  return parse_char(s, at_end);
}

}  // namespace

void Decoder::feed(std::string_view bytes, std::vector<Event>& out) {
  std::string carry;  // bytes left after a switch out of Ground
  while (!bytes.empty()) {
    switch (state_) {
      case State::Paste:
        bytes.remove_prefix(take_paste(bytes, out));
        break;
      case State::Skip:
        bytes.remove_prefix(skip_sequence(bytes));
        break;
      case State::Ground: {
        pending_.append(bytes);
        parse_ground(false, out);
        if (state_ == State::Ground) return;
        carry = std::move(pending_);  // what follows the switch goes to the new state
        pending_.clear();
        bytes = carry;
        break;
      }
    }
  }
}

std::vector<Event> Decoder::feed(std::string_view bytes) {
  std::vector<Event> out;
  feed(bytes, out);
  return out;
}

void Decoder::flush_pending(std::vector<Event>& out) {
  if (state_ == State::Skip) state_ = State::Ground;
  if (state_ == State::Ground) parse_ground(true, out);
}

std::vector<Event> Decoder::flush_pending() {
  std::vector<Event> out;
  flush_pending(out);
  return out;
}

bool Decoder::has_pending() const {
  return state_ == State::Skip || (state_ == State::Ground && !pending_.empty());
}

// Decodes pending_ from its start; leaves in it an unfinished tail, or, after
// a switch to Paste or Skip, the bytes that follow the switch.
void Decoder::parse_ground(bool at_end, std::vector<Event>& out) {
  std::size_t pos = 0;
  while (pos < pending_.size() && state_ == State::Ground) {
    const std::string_view rest = std::string_view(pending_).substr(pos);
    Step step = parse_one(rest, at_end, last_button_);
    if (step.kind == Step::NeedMore) {
      if (rest.size() > kMaxSequence) {  // an endless sequence: drop it up to its final byte
        pos = pending_.size();
        state_ = State::Skip;
      }
      break;
    }
    pos += step.consumed;
    if (step.kind == Step::Emit) out.push_back(std::move(step.event));
    if (step.kind == Step::StartPaste) {
      state_ = State::Paste;
      paste_.clear();
      paste_match_ = 0;
    }
  }
  pending_.erase(0, pos);
}

void Decoder::append_paste(std::string_view bytes) {
  const std::size_t room = kMaxPaste - std::min(kMaxPaste, paste_.size());
  paste_.append(bytes.substr(0, room));
}

// Takes paste content up to and including the end marker; ESC inside the
// content is data unless it begins the marker itself.
std::size_t Decoder::take_paste(std::string_view bytes, std::vector<Event>& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (paste_match_ == 0) {
      const std::size_t esc = bytes.find(kEsc, i);
      const std::size_t stop = esc == std::string_view::npos ? bytes.size() : esc;
      append_paste(bytes.substr(i, stop - i));
      i = stop;
      if (i == bytes.size()) break;
    }
    if (bytes[i] == kPasteEnd[paste_match_]) {
      ++i;
      if (++paste_match_ < kPasteEnd.size()) continue;
      out.push_back(Paste{text::lossy_utf8(paste_)});
      paste_.clear();
      paste_.shrink_to_fit();
      paste_match_ = 0;
      state_ = State::Ground;
      return i;
    }
    append_paste(kPasteEnd.substr(0, paste_match_));  // what looked like the marker was text
    paste_match_ = 0;
  }
  return i;
}

// After an overlong sequence: drops bytes up to its final byte, or up to a
// byte that cannot belong to it, which is decoded normally.
std::size_t Decoder::skip_sequence(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    switch (sequence_byte(static_cast<unsigned char>(bytes[i]))) {
      case SequenceByte::Inside:
        continue;
      case SequenceByte::Final:
        state_ = State::Ground;
        return i + 1;
      case SequenceByte::Foreign:
        state_ = State::Ground;
        return i;
    }
  }
  return bytes.size();
}

}  // namespace term
