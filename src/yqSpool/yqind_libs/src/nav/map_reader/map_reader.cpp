/*
 * Reads a topology map from a text file of tagged lines, adds goals from a JSON file beside it,
 * and writes the text form back. readIn drives parse, which hands each object line to objectParse,
 * then lets jsonParse append its goals, and only then stores the three lists in map and sets
 * loaded. Goal lines fill goalNames and route lines look their end names up there, so goals must
 * stand before routes. Fields are recognised by position alone, so objectParse and MapSave::save
 * must keep the same order.
 */
#include "nav/map_reader/map_reader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <locale>
#include <sstream>

namespace yqind_libs {
namespace {

// The classic locale gives a decimal point and no digit grouping whatever the global locale is.
// The default format keeps six significant digits: 12.3456789 becomes 12.3457.
std::string num(double v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v;
    return out.str();
}

// The quotes make an empty text a visible token, so the fields after it keep their positions.
// Nothing is escaped, and the reader splits at white space, so a text must hold none to stay one
// token.
std::string quoted(QString const& text) { return "\"" + text.toStdString() + "\""; }

// The token without its first and last characters (the quotes).
QString unquote(std::string const& token) {
    // Covers a missing field, which arrives as an empty token, and keeps size() - 2 from wrapping
    // round. The characters cut off are not checked to be quotes.
    if (token.size() < 2) return QString();
    return QString::fromStdString(token.substr(1, token.size() - 2));
}

}  // namespace

MapReader::MapReader() {
    registerMapObjectTypes();
    reset();
}

// The names have to go with the old file: objectParse keeps the first code seen for an id, so a
// name left over would win over the new one.
void MapReader::reset() {
    loaded = false;
    fileName.clear();
    goalNames.clear();
}

bool MapReader::readIn(QString const& path) {
    // A path already loaded is not read again, even if the file has changed since; a failed one is
    // tried anew because loaded stayed false.
    if (loaded && path == fileName) return true;
    reset();
    // Set after reset, which clears it, and before parse, which opens the file by this member.
    fileName = path;
    parse();
    return loaded;
}

// Objects are gathered in local lists and reach map only at the end, while the header values go
// into map as they are read. loaded stays false on each early return; overLimit tells too many
// objects from a file that did not open.
void MapReader::parse() {
    overLimit = false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return;
    QVector<GoalObject> goals;
    QVector<RouteObject> routes;
    QVector<LandMarkObject> marks;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) break;  // an empty line ends the object section
        std::istringstream in(line.toStdString());
        in.imbue(std::locale::classic());
        std::string key;
        in >> key;
        // A line with an unknown first word, such as the title line written by save, is passed
        // over. A line holding only spaces counts as such a line and does not end the section.
        if (key == "MapId:") {
            in >> map.mapId;
        } else if (key == "Rect:") {
            double x = 0, y = 0, w = 0, h = 0;
            in >> x >> y >> w >> h;
            map.rect = QRectF(x, y, w, h);
        } else if (key == "Version:" || key == "Description:") {
            std::string word;
            in >> word;
            (key == "Version:" ? map.version : map.description) = QString::fromStdString(word);
        } else if (key == "Zaruz:") {
            // The limit applies to the three kinds together and is tested before parsing: exactly
            // kMaxObjects objects load, and one more object line abandons the file.
            if (goals.size() + routes.size() + marks.size() >= kMaxObjects) {
                overLimit = true;
                return;
            }
            QVariant object;
            // The returned number says which type the variant holds, so each case must extract the
            // type objectParse stored for it. Anything else is dropped and reading goes on.
            switch (objectParse(object, line, map.rect)) {
            case 0: goals.push_back(object.value<GoalObject>()); break;
            case 1: routes.push_back(object.value<RouteObject>()); break;
            case 2: marks.push_back(object.value<LandMarkObject>()); break;
            default: break;
            }
        }
    }
    // Appends to the goals of the text file, so it has to run before the list is stored. These
    // goals come too late to supply names to the routes.
    jsonParse(goals);
    map.objects[kGoals] = QVariant::fromValue(goals);
    map.objects[kRoutes] = QVariant::fromValue(routes);
    map.objects[kLandMarks] = QVariant::fromValue(marks);
    loaded = true;
}

int MapReader::objectParse(QVariant& object, QByteArray const& line, QRectF const& /*rect*/) {
    // A stream keeps what a short or broken line did not reach at its defaults: a token that is no
    // number sets its field to zero and fails every later read of the line.
    std::istringstream in(line.toStdString());
    in.imbue(std::locale::classic());
    std::string tag, word;
    in >> tag >> word;
    std::string t1, t2, t3, t4, t5, t6, t7;
    if (word == "Goal") {
        GoalObject g;
        std::string code;
        in >> g.id >> code >> t1 >> t2;
        // The writer marks an empty code with two quotes, so that the fields after it keep their places.
        g.code = code == "\"\"" ? QString() : QString::fromStdString(code);
        g.text1 = unquote(t1);
        g.text2 = unquote(t2);
        // Read as numbers with a possible fraction, so that "1.0" does not stop the stream with
        // its point unread; attr is then cut to an integer, 2.7 giving 2.
        double flag = 0, attr = 0;
        in >> g.x >> g.y >> g.dir >> g.type >> flag >> attr >> g.offset;
        g.flag = flag != 0;
        g.attr = static_cast<int32_t>(attr);
        in >> t3 >> t4 >> t5 >> t6 >> t7;
        g.text3 = unquote(t3);
        g.text4 = unquote(t4);
        g.text5 = unquote(t5);
        g.text6 = unquote(t6);
        g.text7 = unquote(t7);
        in >> g.flagB >> g.flagA >> g.value1 >> g.value2 >> g.value3 >> g.value4;
        // With a repeated id the first code stays the name used by routes, though the later goal
        // is still returned as an object.
        if (!goalNames.contains(g.id)) goalNames.insert(g.id, g.code.toUtf8());
        object = QVariant::fromValue(g);
        return 0;
    }
    if (word == "Route") {
        RouteObject r;
        in >> r.id >> r.beginId >> r.endId >> r.line.p1.x >> r.line.p1.y >> r.line.p2.x >> r.line.p2.y >> r.attrA >>
            r.value >> r.dist >> r.attrB >> r.flag >> r.attrE >> r.attrF >> t1 >> t2 >> t3 >> t4 >> t5 >> r.attrC >>
            r.attrD;
        r.text1 = unquote(t1);
        r.text2 = t2.empty() ? QString() : unquote(t2);
        r.text3 = t3.empty() ? QString() : unquote(t3);
        r.text4 = unquote(t4);
        r.text5 = unquote(t5);
        // Looks up by id among the goals read so far; an id not seen yet gives an empty name. The
        // lookup itself also creates an entry, which would keep a later goal line from setting the
        // name, so goals have to come first.
        r.beginName = goalNames[r.beginId];
        r.endName = goalNames[r.endId];
        object = QVariant::fromValue(r);
        return 1;
    }
    if (word == "LandMark") {
        LandMarkObject m;
        std::string name;
        in >> m.id >> name >> m.x >> m.y >> m.theta;
        m.name = unquote(name);
        object = QVariant::fromValue(m);
        return 2;
    }
    // Matches no case in parse, so an object of an unknown kind is ignored.
    return 5;
}

// An unreadable file and malformed JSON both give an empty object. error is written only once the
// file could be opened.
QJsonObject MapReader::loadJsonMap(QString const& path, int* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QJsonObject();
    QJsonParseError parse_error{};
    QJsonDocument const doc = QJsonDocument::fromJson(file.readAll(), &parse_error);
    if (error) *error = static_cast<int>(parse_error.error);
    return doc.object();
}

void MapReader::jsonParse(QVector<GoalObject>& goals) {
    // The suffix is added to the full name: "a.map" looks for "a.map.json". A missing file ends at
    // the next test, as an empty object has no keys.
    QJsonObject const top = loadJsonMap(fileName + QStringLiteral(".json"));
    if (!top.contains(QStringLiteral("ShelfList"))) return;
    for (QJsonValue const& v : top.value(QStringLiteral("ShelfList")).toArray()) jsonParseGoal(v.toObject(), goals);
}

// Absent keys keep the GoalObject defaults, and values that are not numbers read as 0.
void MapReader::jsonParseGoal(QJsonObject object, QVector<GoalObject>& goals) {
    GoalObject g;
    if (object.contains(QStringLiteral("x"))) g.x = object.value(QStringLiteral("x")).toDouble();
    if (object.contains(QStringLiteral("y"))) g.y = object.value(QStringLiteral("y")).toDouble();
    if (object.contains(QStringLiteral("dir"))) g.dir = object.value(QStringLiteral("dir")).toDouble();
    if (object.contains(QStringLiteral("id"))) g.id = object.value(QStringLiteral("id")).toInt();
    // Uses g.id, so the id must be read first: id 7 without a code becomes "shelf_7".
    g.code = object.contains(QStringLiteral("code")) ? object.value(QStringLiteral("code")).toString()
                                                     : QStringLiteral("shelf_") + QString::number(g.id);
    g.offset = object.contains(QStringLiteral("offset")) ? object.value(QStringLiteral("offset")).toDouble() : 0.0;
    g.type = 0;
    goals.push_back(g);
}

void MapReader::jsonParseShelf(QJsonObject object, QVector<GoalObject>& goals) {
    if (!object.contains(QStringLiteral("pickList"))) return;
    for (QJsonValue const& v : object.value(QStringLiteral("pickList")).toArray()) jsonParseGoal(v.toObject(), goals);
}

bool MapSave::save(QString const& path, MapperMap map) {
    registerMapObjectTypes();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    std::ostringstream out;
    // Applies to the integers streamed directly, so that 12345 is not written with a group
    // separator, which the reader would stop at.
    out.imbue(std::locale::classic());
    // Writes 1 or 0, the two forms the reader's bool extraction accepts.
    auto b = [](bool v) { return v ? "1" : "0"; };
    out << "Topology-Map \n";
    out << "MapId: " << map.mapId << "\n";
    out << "Rect: " << num(map.rect.x()) << " " << num(map.rect.y()) << " " << num(map.rect.width()) << " "
        << num(map.rect.height()) << "\n";
    out << "Version: " << map.version.toStdString() << "\n";
    out << "Description: " << map.description.toStdString() << "\n";
    // Goals go out before routes because the reader takes the route end names from goals already
    // read.
    for (GoalObject const& g : goalsOf(map)) {
        // The code is written bare; an empty one as two quotes, which the reader turns back into an
        // empty code (a bare empty code would shift every later field of the line by one token).
        std::string const code = g.code.isEmpty() ? std::string("\"\"") : g.code.toStdString();
        // The order mirrors objectParse, including flag before attr and flagB before flagA; a
        // field added or moved here must be changed there too.
        out << "Zaruz: Goal " << g.id << " " << code << " " << quoted(g.text1) << " " << quoted(g.text2) << " "
            << num(g.x) << " " << num(g.y) << " " << num(g.dir) << " " << g.type << " " << b(g.flag) << " " << g.attr
            << " " << num(g.offset) << " " << quoted(g.text3) << " " << quoted(g.text4) << " " << quoted(g.text5) << " "
            << quoted(g.text6) << " " << quoted(g.text7) << " " << b(g.flagB) << " " << b(g.flagA) << " "
            << num(g.value1) << " " << num(g.value2) << " " << num(g.value3) << " " << num(g.value4) << "\n";
    }
    // beginName and endName are not written; the reader rebuilds them from the goal ids.
    for (RouteObject const& r : routesOf(map)) {
        out << "Zaruz: Route " << r.id << " " << r.beginId << " " << r.endId << " " << num(r.line.p1.x) << " "
            << num(r.line.p1.y) << " " << num(r.line.p2.x) << " " << num(r.line.p2.y) << " " << r.attrA << " "
            << num(r.value) << " " << num(r.dist) << " " << r.attrB << " " << b(r.flag) << " " << r.attrE << " "
            << r.attrF << " " << quoted(r.text1) << " " << quoted(r.text2) << " " << quoted(r.text3) << " "
            << quoted(r.text4) << " " << quoted(r.text5) << " " << r.attrC << " " << r.attrD << "\n";
    }
    for (LandMarkObject const& m : landMarksOf(map)) {
        out << "Zaruz: LandMark " << m.id << " " << quoted(m.name) << " " << num(m.x) << " " << num(m.y) << " "
            << num(m.theta) << "\n";
    }
    // The whole text is assembled first and written with one call, so a single comparison of byte
    // counts detects a short or failed write.
    std::string const text = out.str();
    bool const written = file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
    file.close();
    return written;
}

}  // namespace yqind_libs
