#pragma once
// Small text helpers the configuration record parsers share: the blank-separated lists of a key and
// the error line on the standard output (the parsers run inside the registry, before any logging).

#include <QString>
#include <QStringList>
#include <QVariant>

#include <iostream>
#include <string>

namespace params_parser {

// The value's text split at blanks, empty parts dropped; an absent value gives no word. A value the
// INI reader split at commas ("laser, qr") is joined back with blanks first.
inline QStringList wordsOf(QVariant const& value) {
    QString const text = value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(' '))
                                                               : value.toString();
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// One error line on the standard output, in red like the module's other error lines.
inline void printError(std::string const& text) { std::cout << "\033[31m" << text << "\033[0m" << std::endl; }

}  // namespace params_parser
