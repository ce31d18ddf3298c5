// The key decoder: the bytes terminals send for their keys and the PC key codes they become.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "system/platform/key_decoder.h"

namespace kestle::testing {
namespace {

namespace scan = platform::scan;

// Puts a scan code in the high byte and leaves the low byte 0, so ext(0x1E) is 0x1E00. A plain key
// is its byte, 0 to 255, so the two kinds cannot be mixed up as long as the scan code is not 0.
constexpr int ext(int scan_code) {
    return scan_code << 8;
}

struct key_case {
    const char* name;
    // A std::string carries its length, so a case can hold a zero byte. NulByte builds its one
    // with std::string(1, '\0'), because a bare literal would end there.
    std::string bytes;
    bool then_timeout;  // the terminal sent nothing more in time
    std::vector<int> keys;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const key_case& c, std::ostream* os) {
    *os << c.name;
}

// Sends all the bytes first and only then takes the keys out, so the decoder has to queue them in
// order: "Hi 1" leaves four waiting. The decoder comes by reference and keeps its state, which
// lets a test call this again on the same one.
std::vector<int> decode(platform::key_decoder& d, const std::string& bytes, bool then_timeout) {
    // Where char is signed, the byte 0xE9 would be -23; the cast makes it 233, the key that
    // HighByte expects.
    for (char c : bytes)
        d.feed(static_cast<unsigned char>(c));
    // The timeout has to come before the keys are taken out, because it may turn held bytes into
    // keys that belong in the same list.
    if (then_timeout) d.timeout();
    std::vector<int> keys;
    // Empties the queue, so a key too many fails the comparison just as a missing one does.
    while (d.has_key())
        keys.push_back(d.pop_key());
    return keys;
}

class KeyDecoder : public ::testing::TestWithParam<key_case> {};

TEST_P(KeyDecoder, Keys) {
    const key_case& c = GetParam();
    // A new decoder for each case, with Alt decoding on by default; nothing left by one case can
    // reach the next.
    platform::key_decoder d;
    EXPECT_EQ(decode(d, c.bytes, c.then_timeout), c.keys);
    // Checked apart from the keys: a decoder could give the right ones and still be holding the
    // start of a sequence.
    EXPECT_FALSE(d.pending());
    // The decoder is back in its plain state: the next byte is a key of its own.
    EXPECT_EQ(decode(d, "z", false), std::vector<int>{'z'});
}

// Kept as a string of its own because a hex escape in a literal takes in each hex digit that
// follows: an A written straight after \x1b would become part of the number, while esc + "A" stays
// two bytes.
const std::string esc = "\x1b";
const std::string csi = "\x1b[";
const std::string ss3 = "\x1bO";

// Outside a sequence each byte is one key with its own value. Carriage return and line feed stay
// two keys, 13 and 10, and high bytes are not joined into characters. The lambda makes the case
// name part of the test name, so names must be unique within a suite and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Plain, KeyDecoder,
    ::testing::Values(key_case{"Letter", "a", false, {'a'}},
                      key_case{"Text", "Hi 1", false, {'H', 'i', ' ', '1'}},
                      key_case{"Controls", "\r\n\b\t\x7f\x03", false, {13, 10, 8, 9, 127, 3}},
                      key_case{"NulByte", std::string(1, '\0'), false, {0}},
                      key_case{"HighByte", "\xe9\xff", false, {0xE9, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

// An escape may be a key or the start of a sequence, and only the next byte or a timeout settles
// it. A byte that continues nothing gives two keys at once. A timeout gives the held bytes back
// one by one, so csi + "1;5" becomes 27, '[', '1', ';', '5'.
INSTANTIATE_TEST_SUITE_P(
    Escape, KeyDecoder,
    ::testing::Values(key_case{"AloneAfterTimeout", esc, true, {27}},
                      key_case{"TwiceAfterTimeout", esc + esc, true, {27, 27}},
                      key_case{"EscapeThenArrow", esc + csi + "A", false, {27, ext(scan::up)}},
                      key_case{"EscapeThenControl", esc + "\r", false, {27, 13}},
                      key_case{"EscapeThenPunctuation", esc + ".", false, {27, '.'}},
                      key_case{"EscapeThenSpace", esc + " ", false, {27, ' '}},
                      key_case{"TimeoutWithNothingPending", "", true, {}},
                      key_case{"IntroducerAfterTimeout", csi, true, {27, '['}},
                      key_case{
                          "ParametersAfterTimeout", csi + "1;5", true, {27, '[', '1', ';', '5'}},
                      key_case{"LinuxIntroducerAfterTimeout", csi + "[", true, {27, '[', '['}},
                      key_case{"Ss3AfterTimeout", ss3, true, {27, 'O'}}),
    [](const auto& info) { return std::string(info.param.name); });

// The escape and the character after it make one key, and upper and lower case give the same one:
// 0x1E00 for a and A. The escape is used up by the first character, so in "hi" the h becomes Alt-H
// and the i is plain.
INSTANTIATE_TEST_SUITE_P(
    Alt, KeyDecoder,
    ::testing::Values(key_case{"AltA", esc + "a", false, {ext(0x1E)}},
                      key_case{"AltShiftA", esc + "A", false, {ext(0x1E)}},
                      key_case{"Alt1", esc + "1", false, {ext(0x78)}},
                      key_case{"Alt9", esc + "9", false, {ext(0x80)}},
                      key_case{"Alt0", esc + "0", false, {ext(0x81)}},
                      key_case{"AltThenPlain", esc + "hi", false, {ext(0x23), 'i'}}),
    [](const auto& info) { return std::string(info.param.name); });

// The numbers before the tilde have gaps: 15 is F5 but 17 is F6, and 21 is F10 but 23 is F11, so
// they cannot be worked out by adding a constant. With a modifier, the first number or the final
// letter still picks the key. After the doubled bracket A means F1, where after a single one it
// means cursor up.
INSTANTIATE_TEST_SUITE_P(FunctionKeys, KeyDecoder,
                         ::testing::Values(
                             // xterm: F1..F4 as SS3, F5 on as CSI numbers.
                             key_case{"XtermF1", ss3 + "P", false, {ext(scan::f1)}},
                             key_case{"XtermF2", ss3 + "Q", false, {ext(scan::f2)}},
                             key_case{"XtermF3", ss3 + "R", false, {ext(scan::f3)}},
                             key_case{"XtermF4", ss3 + "S", false, {ext(scan::f4)}},
                             key_case{"XtermF5", csi + "15~", false, {ext(scan::f5)}},
                             key_case{"XtermF6", csi + "17~", false, {ext(scan::f6)}},
                             key_case{"XtermF7", csi + "18~", false, {ext(scan::f7)}},
                             key_case{"XtermF8", csi + "19~", false, {ext(scan::f8)}},
                             key_case{"XtermF9", csi + "20~", false, {ext(scan::f9)}},
                             key_case{"XtermF10", csi + "21~", false, {ext(scan::f10)}},
                             key_case{"XtermF11", csi + "23~", false, {ext(scan::f11)}},
                             key_case{"XtermF12", csi + "24~", false, {ext(scan::f12)}},
                             // xterm with a modifier: the key stays the key.
                             key_case{"XtermShiftF1", csi + "1;2P", false, {ext(scan::f1)}},
                             key_case{"XtermCtrlF5", csi + "15;5~", false, {ext(scan::f5)}},
                             // VT220: F1..F4 as CSI numbers too.
                             key_case{"Vt220F1", csi + "11~", false, {ext(scan::f1)}},
                             key_case{"Vt220F2", csi + "12~", false, {ext(scan::f2)}},
                             key_case{"Vt220F3", csi + "13~", false, {ext(scan::f3)}},
                             key_case{"Vt220F4", csi + "14~", false, {ext(scan::f4)}},
                             // The Linux console: F1..F5 with a doubled bracket.
                             key_case{"LinuxF1", csi + "[A", false, {ext(scan::f1)}},
                             key_case{"LinuxF2", csi + "[B", false, {ext(scan::f2)}},
                             key_case{"LinuxF3", csi + "[C", false, {ext(scan::f3)}},
                             key_case{"LinuxF4", csi + "[D", false, {ext(scan::f4)}},
                             key_case{"LinuxF5", csi + "[E", false, {ext(scan::f5)}},
                             key_case{"LinuxF6", csi + "17~", false, {ext(scan::f6)}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both introducers lead to the same arrows, and Home and End each have four spellings. A number
// before the tilde picks the key: 1 and 7 are Home, 4 and 8 are End. The Ctrl in "1;5A" is
// dropped, leaving plain cursor up.
INSTANTIATE_TEST_SUITE_P(
    Cursor, KeyDecoder,
    ::testing::Values(key_case{"Up", csi + "A", false, {ext(scan::up)}},
                      key_case{"Down", csi + "B", false, {ext(scan::down)}},
                      key_case{"Right", csi + "C", false, {ext(scan::right)}},
                      key_case{"Left", csi + "D", false, {ext(scan::left)}},
                      key_case{"AppUp", ss3 + "A", false, {ext(scan::up)}},
                      key_case{"AppDown", ss3 + "B", false, {ext(scan::down)}},
                      key_case{"AppRight", ss3 + "C", false, {ext(scan::right)}},
                      key_case{"AppLeft", ss3 + "D", false, {ext(scan::left)}},
                      key_case{"CtrlUp", csi + "1;5A", false, {ext(scan::up)}},
                      key_case{"HomeCsiH", csi + "H", false, {ext(scan::home)}},
                      key_case{"HomeSs3H", ss3 + "H", false, {ext(scan::home)}},
                      key_case{"HomeVt220", csi + "1~", false, {ext(scan::home)}},
                      key_case{"HomeRxvt", csi + "7~", false, {ext(scan::home)}},
                      key_case{"EndCsiF", csi + "F", false, {ext(scan::end)}},
                      key_case{"EndSs3F", ss3 + "F", false, {ext(scan::end)}},
                      key_case{"EndVt220", csi + "4~", false, {ext(scan::end)}},
                      key_case{"EndRxvt", csi + "8~", false, {ext(scan::end)}},
                      key_case{"Insert", csi + "2~", false, {ext(scan::insert)}},
                      key_case{"Delete", csi + "3~", false, {ext(scan::del)}},
                      key_case{"PageUp", csi + "5~", false, {ext(scan::page_up)}},
                      key_case{"PageDown", csi + "6~", false, {ext(scan::page_down)}},
                      key_case{"BackTab", csi + "Z", false, {ext(scan::back_tab)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The a or b after a swallowed sequence shows where swallowing stops: just past the final byte,
// with typed text untouched. The limit is sixteen parameter bytes: "1;2;3;4;5;6;7;88" has exactly
// sixteen and still decodes, while seventeen semicolons lose their A. After a timeout an overlong
// sequence gives no keys, unlike the short one in ParametersAfterTimeout.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyDecoder,
    ::testing::Values(
        key_case{"BackToBack",
                 csi + "A" + csi + "B" + ss3 + "P",
                 false,
                 {ext(scan::up), ext(scan::down), ext(scan::f1)}},
        key_case{"TextAround", "a" + csi + "Cb", false, {'a', ext(scan::right), 'b'}},
        key_case{"UnknownCsiNumberSwallowed", csi + "99~a", false, {'a'}},
        key_case{"UnknownCsiFinalSwallowed", csi + "5qa", false, {'a'}},
        key_case{"UnknownCsiLetterSwallowed", csi + "xa", false, {'a'}},
        key_case{"UnknownSs3Swallowed", ss3 + "xa", false, {'a'}},
        key_case{"UnknownLinuxSwallowed", csi + "[Za", false, {'a'}},
        key_case{"SixteenParametersStillDecode", csi + "1;2;3;4;5;6;7;88A", false, {ext(scan::up)}},
        // No key sends this much: the whole sequence goes, up to its final byte, and nothing
        // of it reaches the line as typed text.
        key_case{"OverLongSwallowed", csi + std::string(40, '1') + "~a", false, {'a'}},
        key_case{"OverLongLetterSwallowed", csi + std::string(17, ';') + "Ab", false, {'b'}},
        key_case{"OverLongThenTimeout", csi + std::string(40, '1'), true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller's line has no Alt keys: an escape and a letter are two keys, while the sequences
// of cursor and function keys are decoded as on the console.
TEST(KeyDecoderWithoutAlt, EscapeAndALetterStayTwoKeys) {
    // None of the letter and digit cases needs a timeout: the second byte already settles that the
    // escape stands alone. A lone escape still has to wait, since a bracket or an O could follow.
    const key_case cases[] = {
        {"EscapeLetter", esc + "a", false, {27, 'a'}},
        {"EscapeDigit", esc + "1", false, {27, '1'}},
        {"EscapeThenText", esc + "hi", false, {27, 'h', 'i'}},
        {"Arrow", csi + "A", false, {ext(scan::up)}},
        {"Ss3FunctionKey", ss3 + "P", false, {ext(scan::f1)}},
        {"TildeFunctionKey", csi + "15~", false, {ext(scan::f5)}},
        {"EscapeAlone", esc, true, {27}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The false turns Alt decoding off; "hi" after an escape then gives 27, 'h', 'i' instead
        // of Alt-H and 'i'.
        platform::key_decoder d(false);
        EXPECT_EQ(decode(d, c.bytes, c.then_timeout), c.keys);
        EXPECT_FALSE(d.pending());
    }
}

// Feeds by hand, because decode looks only after the last byte and would miss a key given out too
// early.
TEST(KeyDecoderState, PendingUntilTheSequenceEnds) {
    platform::key_decoder d;
    EXPECT_FALSE(d.pending());
    d.feed(27);
    EXPECT_TRUE(d.pending());
    EXPECT_FALSE(d.has_key());
    d.feed('[');
    d.feed('1');
    d.feed('5');
    // The 15 already names F5, but another digit or a semicolon could still follow, so no key may
    // come out before the tilde.
    EXPECT_TRUE(d.pending());
    EXPECT_FALSE(d.has_key());
    d.feed('~');
    EXPECT_FALSE(d.pending());
    // Stops the test if there is no key, since the peek and the pop below need one.
    ASSERT_TRUE(d.has_key());
    // Peeking leaves the key in place: the pop gets the same one, and only then is the queue
    // empty.
    EXPECT_EQ(d.peek_key(), ext(scan::f5));
    EXPECT_EQ(d.pop_key(), ext(scan::f5));
    EXPECT_FALSE(d.has_key());
}

// A second escape ends the first as a key of its own and itself waits for what follows.
TEST(KeyDecoderState, EscapeEscapeLeavesTheSecondPending) {
    platform::key_decoder d;
    d.feed(27);
    d.feed(27);
    ASSERT_TRUE(d.has_key());
    EXPECT_EQ(d.pop_key(), 27);
    // A finished key and a held byte can exist side by side. With the first escape taken out, the
    // second is still pending but is not yet a key.
    EXPECT_TRUE(d.pending());
    EXPECT_FALSE(d.has_key());
}

// alt_key gives the bare scan code, 0x1E for a, before any shift into the high byte. Codes run on
// within each keyboard row, and the digits follow their order on the keyboard, so 0 comes after 9:
// 0x80, then 0x81.
TEST(AltKey, LettersAndDigits) {
    // The PC keyboard's rows: q..p, a..l, z..m.
    const std::pair<char, int> rows[] = {
        {'q', 0x10}, {'w', 0x11}, {'e', 0x12}, {'r', 0x13}, {'t', 0x14}, {'y', 0x15}, {'u', 0x16},
        {'i', 0x17}, {'o', 0x18}, {'p', 0x19}, {'a', 0x1E}, {'s', 0x1F}, {'d', 0x20}, {'f', 0x21},
        {'g', 0x22}, {'h', 0x23}, {'j', 0x24}, {'k', 0x25}, {'l', 0x26}, {'z', 0x2C}, {'x', 0x2D},
        {'c', 0x2E}, {'v', 0x2F}, {'b', 0x30}, {'n', 0x31}, {'m', 0x32}, {'1', 0x78}, {'2', 0x79},
        {'5', 0x7C}, {'9', 0x80}, {'0', 0x81},
    };
    for (auto [c, code] : rows) {
        SCOPED_TRACE(c);
        EXPECT_EQ(scan::alt_key(static_cast<unsigned char>(c)), code);
        // Only letters have an upper case to try: q (113) becomes Q (81), but the same sum would
        // turn the digit 1 into control character 17.
        if (c >= 'a' && c <= 'z') {
            EXPECT_EQ(scan::alt_key(static_cast<unsigned char>(c - 'a' + 'A')), code);
        }
    }
    // Zero means there is no Alt key, which is why an escape before a full stop or a space stays
    // two keys. 'O' + 0x80 is 0xCF, a high byte that must not pass for the letter O. The int{}
    // casts give the list a single type, which the loop needs to deduce it.
    for (int c : {int{'.'}, int{' '}, int{'['}, 'O' + 0x80, 0x1b, 0})
        EXPECT_EQ(scan::alt_key(static_cast<unsigned char>(c)), 0) << c;
}

}  // namespace
}  // namespace kestle::testing
