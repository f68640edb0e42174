#pragma once
// The objects of a topology map: goals (stations), routes (directed connections between two goals with
// a straight segment and attributes) and landmarks, gathered with the header in a MapperMap. Plain
// values. The object types and their QVector lists travel inside QVariant (registered below).

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstdint>

#include "nav/base/nav_types.h"

namespace yqind_libs {

struct GoalObject {
    int32_t id{0};
    QString code;
    QString text1;
    QString text2;
    double x{0.0};
    double y{0.0};
    double dir{0.0};
    int32_t type{0};
    int32_t attr{0};
    bool flag{false};
    double offset{0.0};
    bool flagA{false};
    bool flagB{false};
    double value1{0.0};
    double value2{0.0};
    double value3{0.0};
    double value4{0.0};
    QString text3;
    QString text4;
    QString text5;
    QString text6;
    QString text7;
};

struct RouteObject {
    int32_t id{0};
    int32_t beginId{0};
    int32_t endId{0};
    QByteArray beginName;
    QByteArray endName;
    Line line;
    int32_t attrA{0};
    int32_t attrB{1};
    bool flag{false};
    double dist{0.25};
    double value{1.0};
    int32_t attrC{0};
    int32_t attrD{0};
    int32_t attrE{1};
    int32_t attrF{0};
    QString text1;
    QString text2{QStringLiteral("0")};
    QString text3{QStringLiteral("0")};
    QString text4;
    QString text5;
};

struct LandMarkObject {
    int32_t id{0};
    QString name;
    double x{0.0};
    double y{0.0};
    double theta{0.0};
};

// Keys of MapperMap::objects.
enum MapObjectKey : int32_t { kGoals = 0, kRoutes = 1, kLandMarks = 2 };

struct MapperMap {
    int32_t mapId{0};
    QRectF rect;
    QString version;
    QString description;
    QMap<int32_t, QVariant> objects;  // kGoals: QVector<GoalObject>, kRoutes: QVector<RouteObject>, ...
};

// Registers the object and list types with the variant system under their library names; idempotent,
// thread-safe (the reader and writer call it).
void registerMapObjectTypes();

// The list of a key; an empty list when the key is missing or holds another type.
QVector<GoalObject> goalsOf(MapperMap const& map);
QVector<RouteObject> routesOf(MapperMap const& map);
QVector<LandMarkObject> landMarksOf(MapperMap const& map);

}  // namespace yqind_libs

Q_DECLARE_METATYPE(yqind_libs::GoalObject)
Q_DECLARE_METATYPE(yqind_libs::RouteObject)
Q_DECLARE_METATYPE(yqind_libs::LandMarkObject)
