/*
 * Registers the map object types with Qt's meta-type system and takes the typed lists back out of
 * a MapperMap's variants.
 */
#include "nav/map_reader/map_objects.h"

namespace yqind_libs {

void registerMapObjectTypes() {
    // A function-local static is initialised once, even when several threads arrive together, so
    // later calls do nothing.
    static bool const registered = []() {
        qRegisterMetaType<GoalObject>("yqind_libs::GoalObject");
        qRegisterMetaType<RouteObject>("yqind_libs::RouteObject");
        qRegisterMetaType<LandMarkObject>("yqind_libs::LandMarkObject");
        qRegisterMetaType<QVector<GoalObject>>("QVector<yqind_libs::GoalObject>");
        qRegisterMetaType<QVector<RouteObject>>("QVector<yqind_libs::RouteObject>");
        qRegisterMetaType<QVector<LandMarkObject>>("QVector<yqind_libs::LandMarkObject>");
        return true;
    }();
    (void)registered;
}

namespace {
// constFind adds no entry for a missing key, and the type is checked before value() so that a
// foreign type is answered explicitly with an empty list.
template <typename T>
QVector<T> listOf(MapperMap const& map, int32_t key) {
    auto const found = map.objects.constFind(key);
    if (found == map.objects.constEnd() || !found.value().canConvert<QVector<T>>()) return QVector<T>();
    return found.value().value<QVector<T>>();
}
}  // namespace

QVector<GoalObject> goalsOf(MapperMap const& map) { return listOf<GoalObject>(map, kGoals); }
QVector<RouteObject> routesOf(MapperMap const& map) { return listOf<RouteObject>(map, kRoutes); }
QVector<LandMarkObject> landMarksOf(MapperMap const& map) { return listOf<LandMarkObject>(map, kLandMarks); }

}  // namespace yqind_libs
