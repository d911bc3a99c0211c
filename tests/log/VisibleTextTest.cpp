/*
 * Checks how VisibleText makes control characters readable while keeping valid UTF-8 text as it
 * is. Line breaks become blanks and tabs stay; other controls, and bytes that form no valid UTF-8,
 * become a backslash, an x and two hex digits.
 */
#include "log/VisibleText.h"

#include <gtest/gtest.h>

#include <string>

namespace zr {
namespace {

TEST(VisibleTextTest, ControlsAreEscapedLineBreaksBlankedAndTextKept) {
    struct Case {
        const char* what;
        std::string text;
        // A backslash in the text is not escaped, so a typed \x1B and a real ESC give the same
        // output, which cannot be turned back.
        std::string expected;
    };
    // Some literals are split because a hex escape takes in the hex digits after it: \x80b in one
    // piece would be a single escape.
    const Case cases[] = {
        {"plain text", "Sauvegarde nuit", "Sauvegarde nuit"},
        {"tab kept", "a\tb", "a\tb"},
        {"CR and LF become blanks", "a\r\nb\nc\r", "a  b c "},
        {"ESC sequence", "nom\x1B[2J\x1B]0;titre\x07", "nom\\x1B[2J\\x1B]0;titre\\x07"},
        {"BEL, ^A, ^H", "\x07\x01x\x08", "\\x07\\x01x\\x08"},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"unit separator", "\x1F", "\\x1F"},
        {"DEL", "rm\x7F", "rm\\x7F"},
        {"C1 controls as UTF-8",
         "a\xC2\x80"
         "b\xC2\x9B"
         "c\xC2\x85",
         "a\\x80b\\x9Bc\\x85"},
        {"first character after C1", "\xC2\xA0", "\xC2\xA0"},
        {"French and other scripts", "tâche été €ü 日本 \xF0\x9F\x98\x80",
         "tâche été €ü 日本 \xF0\x9F\x98\x80"},
        {"stray C1 byte",
         "a\x9B"
         "2J",
         "a\\x9B2J"},
        {"Latin-1 é", "caf\xE9", "caf\\xE9"},
        {"sequence cut short at the end", "x\xE2\x82", "x\\xE2\\x82"},
        {"sequence cut by ASCII",
         "\xE2\x82"
         "A",
         "\\xE2\\x82A"},
        {"overlong ESC", "\xC0\x9B", "\\xC0\\x9B"},
        {"overlong three-byte", "\xE0\x80\x9B", "\\xE0\\x80\\x9B"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"backslash left alone", "C:\\x1B\\dir", "C:\\x1B\\dir"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VisibleText(c.text), c.expected) << c.what;
    }
}

TEST(VisibleTextTest, AppendKeepsWhatTheLineHeld) {
    std::string line = "Lancement de la tâche : ";
    // Only the added part is converted.
    AppendVisibleText(line, "x\x1B");
    EXPECT_EQ(line, "Lancement de la tâche : x\\x1B");
}

} // namespace
} // namespace zr
