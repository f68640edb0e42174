#pragma once
// The parse behind every command family's initMap() (CommandCodes.h): from an enumeration's
// declaration text to its code-to-name table.

#include <cctype>
#include <map>
#include <sstream>
#include <string>

namespace common {

// '=' and '+' become blanks and every occurrence of baseName is erased (an end entry's "<base>_END"
// leaves "_END"); the text is cut at ','. Each item is a name with an optional value word: the value
// (the word's leading decimal number, 0 without one) sets the running offset; the item takes the key
// base + offset unless that key is taken (then it is skipped and the offset stays), and the offset
// then moves on by one. So end entries, which parse as offset 0, never enter a table.
inline std::map<int, std::string> parseCommandDeclaration(std::string text, std::string const& baseName,
                                                          int base) {
    for (char& c : text) {
        if (c == '=' || c == '+') c = ' ';
    }
    for (std::size_t at = text.find(baseName); !baseName.empty() && at != std::string::npos;
         at = text.find(baseName)) {
        text.erase(at, baseName.size());
    }
    std::map<int, std::string> table;
    int offset = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::istringstream item(text.substr(start, end - start));
        std::string name, value;
        item >> name >> value;
        if (!name.empty()) {
            if (!value.empty()) {
                offset = 0;
                for (char c : value) {
                    if (!std::isdigit(static_cast<unsigned char>(c))) break;
                    offset = offset * 10 + (c - '0');
                }
            }
            if (table.emplace(base + offset, name).second) ++offset;
        }
        start = end + 1;
    }
    return table;
}

}  // namespace common
