/*
 * Turns the text of a job's script into the few values an encode depends on. A small scanner walks
 * one line from left to right and yields a name with its arguments; a loop over the lines then
 * matches the name against the statements it knows and stores their arguments. A later statement
 * replaces what an earlier one set, except for frame ranges, which add up until they are cleared.
 * Errors leave as exceptions carrying the line's number, counted from 1 within the script. The
 * order of lines matters for SetCompData, which needs the compressor chosen above it.
 */
#include "runner/JobScript.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace runner {

namespace {

// isString tells which of text and number was filled; the other keeps its default. argument()
// checks the flag before a caller reads either.
struct Value {
    bool isString = false;
    std::string text;
    int64_t number = 0;
};

struct Statement {
    std::string name;  // "VirtualDub.subset.AddRange"
    std::vector<Value> arguments;
};

// A cursor over one line. at_ moves forward and stops at the line's size, where peek() gives a NUL
// that matches no expected character, so expect() needs no bounds check of its own. line_ is a
// reference: the string has to outlive the reader.
class Reader {
public:
    Reader(const std::string& line, std::size_t number) : line_(line), number_(number) {}

    // The statement of the line; nullopt for a blank line or a comment.
    std::optional<Statement> statement() {
        skipSpace();
        if (atEnd() || isComment()) return std::nullopt;
        Statement statement;
        statement.name = name();
        skipSpace();
        // The brackets are optional: a name followed directly by ";" is a statement without
        // arguments, the same as one with "()".
        if (peek() == '(') {
            ++at_;
            skipSpace();
            if (peek() != ')') {
                // After a comma another value has to follow: for "(1,)" value() meets the closing
                // bracket, takes nothing and fails.
                for (;;) {
                    statement.arguments.push_back(value());
                    skipSpace();
                    if (peek() == ',') {
                        ++at_;
                        continue;
                    }
                    break;
                }
            }
            expect(')');
        }
        skipSpace();
        expect(';');
        skipSpace();
        if (!atEnd() && !isComment()) fail("text after the statement");
        return statement;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("job script line " + std::to_string(number_) + ": " + what +
                                 " in '" + line_ + "'");
    }
    bool atEnd() const { return at_ >= line_.size(); }
    char peek() const { return atEnd() ? '\0' : line_[at_]; }
    // compare() looks at no more than what is left of the line, so a single slash at its end is a
    // mismatch and not a read past it.
    bool isComment() const { return line_.compare(at_, 2, "//") == 0; }
    void skipSpace() {
        while (!atEnd() && std::isspace(static_cast<unsigned char>(line_[at_]))) ++at_;
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("'") + c + "' expected");
        ++at_;
    }
    // Dots belong to the name, so a path such as VirtualDub.video.SetCompression comes back as one
    // text and is compared as a whole.
    std::string name() {
        const std::size_t start = at_;
        while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_' ||
                            peek() == '.')) {
            ++at_;
        }
        if (at_ == start) fail("a statement expected");
        return line_.substr(start, at_ - start);
    }
    Value value() {
        Value v;
        if (peek() == '"') {
            v.isString = true;
            ++at_;
            for (;;) {
                if (atEnd()) fail("an unterminated string");
                char c = line_[at_++];
                if (c == '"') break;
                // The character after a backslash is consumed here, so an escaped quote does not
                // reach the test for the closing one above: "a\"b" gives a"b.
                if (c == '\\') {
                    if (atEnd()) fail("an unterminated string");
                    c = line_[at_++];
                    switch (c) {
                        case 'a':
                            c = '\a';
                            break;
                        case 'b':
                            c = '\b';
                            break;
                        case 'f':
                            c = '\f';
                            break;
                        case 'n':
                            c = '\n';
                            break;
                        case 'r':
                            c = '\r';
                            break;
                        case 't':
                            c = '\t';
                            break;
                        case 'v':
                            c = '\v';
                            break;
                        case 'x': {
                            // Both digits have to be there before they are looked at. Exactly two
                            // are taken, so \x414 gives an A followed by a plain 4.
                            if (at_ + 2 > line_.size() ||
                                !std::isxdigit(static_cast<unsigned char>(line_[at_])) ||
                                !std::isxdigit(static_cast<unsigned char>(line_[at_ + 1]))) {
                                fail("a \\x escape without two hex digits");
                            }
                            c = static_cast<char>(
                                std::strtol(line_.substr(at_, 2).c_str(), nullptr, 16));
                            at_ += 2;
                            break;
                        }
                        default:
                            break;
                    }
                }
                v.text.push_back(c);
            }
            return v;
        }
        // The whole run of letters, digits and dots is taken first and judged afterwards, so 12ab
        // is refused as one bad number instead of being read as 12 with text behind it.
        const std::size_t start = at_;
        if (peek() == '-' || peek() == '+') ++at_;
        while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '.'))
            ++at_;
        std::string text = line_.substr(start, at_ - start);
        if (text.empty()) fail("a value expected");
        // The sign comes off first so that the tests for a prefix see the digits: -0x10 is read in
        // base 16 and ends as -16.
        bool negative = false;
        std::string digits = text;
        if (digits[0] == '-' || digits[0] == '+') {
            negative = digits[0] == '-';
            digits.erase(0, 1);
        }
        // 0x64697678 gives 1684633208 and 017 gives 15. A lone 0 stays decimal, and the dot keeps
        // 0.5 from being taken for octal. 08 is refused, because reading in base 8 stops at the 8.
        int base = 10;
        if (digits.compare(0, 2, "0x") == 0) {
            base = 16;
            digits.erase(0, 2);
        } else if (digits.size() > 1 && digits[0] == '0' &&
                   digits.find_first_of(".eE") == std::string::npos) {
            base = 8;
        }
        char* end = nullptr;
        // The test of the base keeps hexadecimal out: the e of 0x1e is a digit and no exponent. A
        // fraction is cut toward zero, so 29.97 becomes 29.
        if (digits.find_first_of(".eE") != std::string::npos && base == 10) {
            v.number = static_cast<int64_t>(std::strtod(digits.c_str(), &end));
        } else {
            v.number = static_cast<int64_t>(std::strtoull(digits.c_str(), &end, base));
        }
        // end stands at the terminating NUL when everything was read. It stands there too when
        // nothing follows the sign or the 0x, hence the separate test for empty digits.
        if (digits.empty() || *end != '\0') fail("the number '" + text + "'");
        if (negative) v.number = -v.number;
        return v;
    }

    const std::string& line_;
    std::size_t number_;
    std::size_t at_ = 0;
};

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The codec's bytes as the job list's reader decodes them: characters outside the
// alphabet (padding included) are skipped.
std::vector<uint8_t> decodeLenient(const std::string& text) {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        const int v = base64Value(c);
        if (v < 0) continue;
        // Six bits go in per character and a byte comes out once eight are held. For "TWFu", T and
        // W are 19 and 22, so bits is 1238 with 12 held; shifted right by 4 it gives 77, the
        // letter M. Bits already given out are cut off by the cast, and fewer than eight left at
        // the end are dropped.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> held));
        }
    }
    return bytes;
}

// The reference points into `s` and is valid as long as the statement is. `i` counts from 0, the
// message from 1.
const Value& argument(const Statement& s, std::size_t i, bool isString, std::size_t line) {
    if (i >= s.arguments.size() || s.arguments[i].isString != isString) {
        throw std::runtime_error("job script line " + std::to_string(line) + ": " + s.name +
                                 " needs " + (isString ? "a text" : "a number") + " as argument " +
                                 std::to_string(i + 1));
    }
    return s.arguments[i];
}

}  // namespace

std::string fourccText(uint32_t fourcc) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(fourcc >> (8 * i));
        if (std::isprint(c)) {
            text.push_back(static_cast<char>(c));
        } else {
            // An escape is four characters and a NUL, which the buffer holds. A value of 1 comes
            // out as \x01\x00\x00\x00.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

// Statements are recorded, not carried out, so SaveAVI may stand before the lines that shape its
// output, and of two SaveAVI lines the last counts. The syntax is checked on statements that are
// otherwise ignored, too.
JobScript readJobScript(const std::vector<std::string>& lines) {
    JobScript script;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t number = i + 1;
        Reader reader(lines[i], number);
        const std::optional<Statement> statement = reader.statement();
        if (!statement) continue;
        const std::string& name = statement->name;
        if (name == "VirtualDub.Open") {
            script.open = argument(*statement, 0, true, number).text;
        } else if (name == "VirtualDub.SaveAVI") {
            script.output = argument(*statement, 0, true, number).text;
        } else if (name == "VirtualDub.video.SetCompression") {
            // Without arguments the video is written uncompressed.
            if (statement->arguments.empty()) {
                script.fourcc.reset();
            } else {
                script.fourcc =
                    static_cast<uint32_t>(argument(*statement, 0, false, number).number);
            }
        } else if (name == "VirtualDub.video.SetCompData") {
            // Ignored without a compressor chosen before it, or when the count is more
            // than the text can hold.
            const int64_t count = argument(*statement, 0, false, number).number;
            const std::string& text = argument(*statement, 1, true, number).text;
            // Four characters hold at most three bytes: 8 characters give room for 6, and 9 are
            // rounded up to room for 9. The bound also limits what the resize below can allocate.
            const int64_t room = static_cast<int64_t>((text.size() + 3) / 4) * 3;
            if (!script.fourcc || count < 0 || count > room) continue;
            std::vector<uint8_t> bytes = decodeLenient(text);
            // Skipped characters and the rounding above can make the decoded length differ from
            // the count. A surplus is cut and a shortage filled with zeros, so the data has
            // exactly `count` bytes.
            bytes.resize(static_cast<std::size_t>(count), 0);
            script.codecData = std::move(bytes);
            // Tells a SetCompData of 0 bytes from none at all, which the empty vector alone could
            // not.
            script.codecDataGiven = true;
        } else if (name == "VirtualDub.subset.AddRange") {
            FrameRange range;
            range.start = argument(*statement, 0, false, number).number;
            range.count = argument(*statement, 1, false, number).number;
            script.ranges.push_back(range);
        } else if (name == "VirtualDub.subset.Clear" || name == "VirtualDub.subset.Delete") {
            script.ranges.clear();
        } else if (name.compare(0, 25, "VirtualDub.video.filters.") == 0 &&
                   name != "VirtualDub.video.filters.Clear") {
            // 25 is the length of the prefix with its last dot. The Clear statement is let through
            // because it adds no filter.
            throw std::runtime_error("job script line " + std::to_string(number) +
                                     " asks for a VirtualDub filter, which tavelkin-run "
                                     "cannot run: '" +
                                     lines[i] + "'");
        }
        // Everything else (the audio and video modes, Close, ...) leaves the AVI as the
        // script and the lines above make it.
    }
    // Checked after the last line, since the two statements may stand anywhere. An empty file name
    // counts as a missing statement.
    if (script.open.empty()) throw std::runtime_error("the job opens no script (VirtualDub.Open)");
    if (script.output.empty())
        throw std::runtime_error("the job saves no AVI (VirtualDub.SaveAVI)");
    return script;
}

}  // namespace runner
