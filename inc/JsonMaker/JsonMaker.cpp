// The binding's parts that do not depend on the record: RapidJSON's reader and writers, compiled here
// once instead of in every unit that converts a record.
#include "JsonMaker/JsonMaker.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <system_error>

namespace JsonMaker {

namespace {

// Numbers reach the handler as their text and are converted below, and UTF-8 is checked before the
// parse: the library's own exact conversion (kParseFullPrecisionFlag, in the RapidJSON this robot
// runs) reads "0e63" through undefined behaviour and turns "1.00000000000000000000e-330" into about
// -1.7e308, and its encoding check (kParseValidateEncodingFlag) takes the rest of a multi-byte
// sequence without looking for the end of the text, up to three bytes past it.
constexpr unsigned kReadFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseNumbersAsStringsFlag;

// True when `text` is well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate,
// nothing above U+10FFFF, no sequence cut by the end of the text.
bool jsonUtf8Valid(std::string_view text) {
    auto const* p = reinterpret_cast<unsigned char const*>(text.data());
    auto const* const end = p + text.size();
    while (p != end) {
        unsigned const lead = *p++;
        if (lead < 0x80) continue;
        int tail = 0;
        unsigned low = 0x80;  // the range of the first continuation byte
        unsigned high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            tail = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            tail = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            tail = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p < tail) return false;
        if (*p < low || *p > high) return false;
        for (int i = 1; i < tail; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += tail;
    }
    return true;
}

bool jsonDigit(char c) { return c >= '0' && c <= '9'; }

// The power of ten of the first significant digit of a number in JSON's grammar, roughly (a huge
// exponent saturates); only its sign is used, to tell a number above the largest double from one
// below the smallest.
long jsonNumberMagnitude(char const* p, char const* end) {
    if (p != end && *p == '-') ++p;
    long integerDigits = 0;  // from the first significant one
    long zerosAfterPoint = 0;
    bool significant = false;
    for (; p != end && jsonDigit(*p); ++p) {
        if (significant || *p != '0') {
            significant = true;
            ++integerDigits;
        }
    }
    if (p != end && *p == '.') {
        for (++p; p != end && jsonDigit(*p); ++p) {
            if (significant) continue;
            if (*p == '0') {
                ++zerosAfterPoint;
            } else {
                significant = true;
            }
        }
    }
    long exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p != end && jsonDigit(*p); ++p) exponent = std::min(exponent * 10 + (*p - '0'), 100000000L);
        if (negative) exponent = -exponent;
    }
    return (integerDigits > 0 ? integerDigits - 1 : -(zerosAfterPoint + 1)) + exponent;
}

// The parser's events, handed to the document; numbers are converted from their text here, as the
// library would type them (Int, Uint, Int64, Uint64, else Double) but exactly rounded. A number
// above the largest double ends the parse; one below the smallest reads as zero of its sign.
class ExactNumberHandler {
public:
    explicit ExactNumberHandler(rapidjson::Document& document) : m_document(document) {}

    bool Null() { return m_document.Null(); }
    bool Bool(bool b) { return m_document.Bool(b); }
    bool Int(int i) { return m_document.Int(i); }
    bool Uint(unsigned u) { return m_document.Uint(u); }
    bool Int64(std::int64_t i) { return m_document.Int64(i); }
    bool Uint64(std::uint64_t u) { return m_document.Uint64(u); }
    bool Double(double d) { return m_document.Double(d); }
    bool String(char const* s, rapidjson::SizeType n, bool copy) { return m_document.String(s, n, copy); }
    bool StartObject() { return m_document.StartObject(); }
    bool Key(char const* s, rapidjson::SizeType n, bool copy) { return m_document.Key(s, n, copy); }
    bool EndObject(rapidjson::SizeType members) { return m_document.EndObject(members); }
    bool StartArray() { return m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return m_document.EndArray(elements); }

    bool RawNumber(char const* text, rapidjson::SizeType length, bool /*copy*/) {
        char const* const end = text + length;
        bool const integer = std::none_of(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; });
        if (integer && text != end && *text == '-') {
            std::int64_t value = 0;
            auto const read = std::from_chars(text, end, value);
            if (read.ec == std::errc() && read.ptr == end) {
                return value >= INT_MIN ? m_document.Int(static_cast<int>(value)) : m_document.Int64(value);
            }
        } else if (integer) {
            std::uint64_t value = 0;
            auto const read = std::from_chars(text, end, value);
            if (read.ec == std::errc() && read.ptr == end) {
                return value <= UINT_MAX ? m_document.Uint(static_cast<unsigned>(value)) : m_document.Uint64(value);
            }
        }
        // A fraction, an exponent, or an integer beyond 64 bits: a double.
        double value = 0.0;
        auto const read = std::from_chars(text, end, value);
        if (read.ec == std::errc::result_out_of_range) {
            if (jsonNumberMagnitude(text, end) > 0) return false;
            value = (text != end && *text == '-') ? -0.0 : 0.0;
        } else if (read.ec != std::errc() || read.ptr != end) {
            return false;
        }
        return m_document.Double(value);
    }

private:
    rapidjson::Document& m_document;
};

// Runs the parse for Document::Populate, which takes the value over only when the parse succeeded.
struct JsonTextGenerator {
    std::string_view text;
    bool parsed = false;
    bool operator()(rapidjson::Document& document) {
        // A memory stream reads '\0' at its end and never beyond it.
        rapidjson::MemoryStream stream(text.data(), text.size());
        rapidjson::Reader reader;
        ExactNumberHandler handler(document);
        parsed = !reader.Parse<kReadFlags>(stream, handler).IsError();
        return parsed;
    }
};

}  // namespace

bool Maker::ParseText(rapidjson::Document& document, std::string_view text) {
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    if (!jsonUtf8Valid(text) || !NestingWithin(text, kMaxNesting)) return false;
    JsonTextGenerator generator{text};
    document.Populate(generator);
    return generator.parsed;
}

bool JsonHandlerPrivate::WriteCompact(const rapidjson::Value& value, std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!value.Accept(writer)) return false;
    text.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

// The plain writer copies the bytes of strings and names as they are, so its text is UTF-8 exactly when
// every string and name is. (The library's own check, kWriteValidateEncodingFlag, reads past the end of
// a string that stops inside a multi-byte sequence.)
bool JsonHandlerPrivate::WriteCompactUtf8(const rapidjson::Value& value, std::string& text) {
    std::string written;
    if (!WriteCompact(value, written) || !jsonUtf8Valid(written)) return false;
    text.swap(written);
    return true;
}

}  // namespace JsonMaker
