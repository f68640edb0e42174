/*
 * Cuts one received text at its first colon, keeps the left side as the id and sorts the integer
 * triples on the right into nested maps; encoding is refused.
 */
#include "yqCommunication/SimSignalFMT.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

#include "yqCommon/VosVariant.h"

namespace comm {
namespace {

YQ_REGISTER_CODEC(SimSignalFMT, "comm::SimSignalFMT");

using SimSignalGroups = QMap<QString, QMap<int, QVariant>>;

}  // namespace

bool SimSignalFMT::encode(VosVariant const& /*value*/, std::string* /*bytes*/) { return false; }

bool SimSignalFMT::decode(std::string const& bytes, VosVariant* value) {
    // Invalid UTF-8 sequences become replacement characters; the text is still read.
    QString const text = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
    int const colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0) return false;
    QString const id = text.left(colon);
    SimSignalGroups groups;
    QStringList const pieces = text.mid(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString const& piece : pieces) {
        // Empty parts are dropped before counting, so "io,,3,7" still passes as three parts while
        // "io,3" is skipped.
        QStringList const parts = piece.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.size() != 3) continue;
        // toInt yields 0 for unreadable text, so "io,3,7 io,3,x" leaves signal 3 of io at 0.
        groups[parts[0]][parts[1].toInt()] = QVariant(parts[2].toInt());
    }
    std::vector<VosVariant> list;
    list.emplace_back(id);
    list.emplace_back(groups);
    *value = list;
    return true;
}

}  // namespace comm
