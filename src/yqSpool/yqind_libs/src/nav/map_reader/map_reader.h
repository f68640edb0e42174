#pragma once
// The topology map file (".yaml.yqmap"): a line-oriented text file with a small header (map id, map
// rectangle, version, description) and one "Zaruz:" line per goal, route and landmark, optionally
// accompanied by a JSON side file (the same name followed by ".json") that adds shelf goals.
//
// Numbers are written in the classic "C" form with six significant digits whatever the process locale
// is; neither the reader nor the writer touches the process-wide locale (files are opened through Qt,
// which handles non-ASCII names), so both are safe in a multi-threaded host.
//
// A goal's code is written bare; an empty code is written as two quotes ("") and read back as empty,
// so that a goal without a code keeps the other fields of its line in place. A MapReader is used by
// one thread at a time; MapSave has no state. Neither prints or logs anything.

#include <QHash>
#include <QJsonObject>
#include <QString>

#include "nav/map_reader/map_objects.h"

namespace yqind_libs {

class MapReader {
public:
    MapReader();

    // Reads `path` unless it is the map already loaded; returns whether a map is loaded afterwards.
    bool readIn(QString const& path);
    // The most goals, routes and landmarks a file may hold: a goal line of a dozen bytes becomes an
    // object of several hundred, so a topology file of an uploaded archive (256 MiB) could otherwise
    // ask for gigabytes.
    static constexpr int kMaxObjects = 100000;
    // Reads fileName into map (see the file's header); loaded becomes true when the file opened and
    // holds at most kMaxObjects objects. A file with more sets overLimit and leaves map as it was.
    void parse();
    bool isMapLoaded() const { return loaded; }
    // Not loaded, no file name, no goal names; map keeps its content.
    void reset();
    // One "Zaruz:" line into `object`: 0 goal, 1 route, 2 landmark, 5 any other word (object untouched).
    int objectParse(QVariant& object, QByteArray const& line, QRectF const& rect);
    // The top-level object of a JSON file; empty when it cannot be opened (error untouched then).
    QJsonObject loadJsonMap(QString const& path, int* error = nullptr);
    void jsonParse(QVector<GoalObject>& goals);
    void jsonParseGoal(QJsonObject object, QVector<GoalObject>& goals);
    void jsonParseShelf(QJsonObject object, QVector<GoalObject>& goals);

    bool loaded{false};
    bool overLimit{false};
    QString fileName;
    MapperMap map;
    QHash<int, QByteArray> goalNames;
};

class MapSave {
public:
    // Writes `map` to `path` (truncating); false when the file cannot be opened for writing.
    static bool save(QString const& path, MapperMap map);
};

}  // namespace yqind_libs
