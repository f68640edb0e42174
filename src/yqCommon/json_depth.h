#pragma once
// Nesting depth of a JSON text, read before the text is parsed. The JSON library parses any depth, but
// writing a value back (dump) and several readers recurse once per level: a file of a few hundred
// kilobytes of brackets from outside overflows the stack there. Readers of outside files refuse a text
// nested deeper than they can ever need. Header-only: the map store, the modules and the tools all use it.

#include <cstddef>
#include <string>

namespace common {

// The JSON files of the robot nest a few levels (object, list, point); this is far beyond any real one.
constexpr int kMaxJsonDepth = 64;

// True when the arrays and objects of `text` nest deeper than `limit` (brackets inside strings ignored).
// Reads the text once; says nothing about whether it is valid JSON.
inline bool jsonNestsDeeperThan(std::string const& text, int limit = kMaxJsonDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace common
