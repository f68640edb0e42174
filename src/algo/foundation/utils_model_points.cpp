// Model points: outline templates of shelves, V notches and pallets, and the model-point file.
#include "algo/foundation/utils_model_points.h"
#include "yqCommon/JsonText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

// Lays outline shapes as lists of 2D points, for most shapes with a normal for each point, and
// writes and reads such lists as text. Lines and circles are the building blocks: the shape
// functions chain them and append one finished model to a point set and its normals to a normal
// set, so the same index in both sets belongs together. The two configModels forms choose what to
// build, one from a numeric id and a value list, the other from JSON. Reading keeps results in
// process-wide caches under one mutex.
YQ_ALGO_BEGIN

namespace {

// Step between neighbouring outline points, in the unit of the sizes passed in. The JSON form does
// not use it and passes its own steps.
constexpr double kModelSpacing = 0.01;
constexpr double kModelDegToRad = 0.017453292519943;
constexpr double kModelPi = 3.14159265358979323846;

// Rotates by theta first, then shifts. With pose (2, 0, 90 degrees) the point (1, 0) turns to (0,
// 1) and lands on (2, 1).
point<double> modelMapped(orientedpoint<double, double> const& pose, point<double> const& p) {
    double const c = std::cos(pose.theta);
    double const s = std::sin(pose.theta);
    return point<double>(pose.x + p.x * c - p.y * s, pose.y + p.x * s + p.y * c);
}

// One model of consecutive point sequences, each arrow a segment at the model spacing.
void modelChains(std::vector<ModelPoints> const& chains, ModelSet& pointSet, ModelSet& normalSet) {
    // All chains share these two lists, so however many chains come in, exactly one model is
    // appended. The order of points within a chain matters: normals point to the left of the
    // direction of travel, and reversing a chain flips them.
    ModelPoints points, normals;
    for (auto const& chain : chains) {
        for (std::size_t i = 1; i < chain.size(); ++i) {
            generateModel(Line(chain[i - 1].x, chain[i - 1].y, chain[i].x, chain[i].y), points, normals, kModelSpacing);
        }
    }
    pointSet.push_back(std::move(points));
    normalSet.push_back(std::move(normals));
}

// Brings an angle into the range above -pi up to and including pi, so that a difference of two
// angles can be compared by its absolute value.
double modelNormalisedAngle(double a) {
    while (a > kModelPi) a -= 2.0 * kModelPi;
    while (a <= -kModelPi) a += 2.0 * kModelPi;
    return a;
}

// Guards the reader's caches: the map studio and the replay tools read model files from several threads.
std::mutex& modelCacheMutex() {
    static std::mutex m;
    return m;
}
// Built on first use and kept for the life of the process. The reference gives direct access to
// the map, so the caller holds modelCacheMutex for as long as it uses it.
std::map<std::string, ModelSet>& modelCachedPoints() {
    static std::map<std::string, ModelSet> all_model_points;
    return all_model_points;
}
std::map<std::string, ModelSet>& modelCachedNormals() {
    static std::map<std::string, ModelSet> all_model_normals;
    return all_model_normals;
}

// An empty list still writes its marker, and readModelPoints turns such a line back into an empty
// list. This keeps the alternating point and normal lines paired.
void modelWriteLine(std::ostream& out, char const* marker, ModelPoints const& list) {
    out << marker;
    bool first = true;
    for (auto const& p : list) {
        out << (first ? "" : " ") << p.x << ' ' << p.y;
        first = false;
    }
    out << '\n';
}

}  // namespace

// Appends n + 1 points, both ends included. With n = 4 from x = 0 to x = 0.04 the points lie at 0,
// 0.01, 0.02, 0.03 and 0.04. With n of 0 or less only a is added, and the division by n is not
// reached.
void lineInterpolate(ModelPoints& points, point<double> const& a, point<double> const& b, int n) {
    points.push_back(a);
    for (int i = 0; i < n; ++i) {
        double const t = static_cast<double>(i + 1) / n;
        points.emplace_back(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
    }
}

// Appends one line and as many normals as points. The step count is cut down to a whole number, so
// the real step is never shorter than asked: length 0.025 at spacing 0.01 gives k = 2, hence three
// points 0.0125 apart.
void generateModel(Line const& line, ModelPoints& points, ModelPoints& normals, double spacing) {
    double const len = std::hypot(line.x2 - line.x1, line.y2 - line.y1);
    double const kd = std::trunc(len / spacing);
    // The range test also fails for NaN, which keeps the cast to int defined. Such a line, like
    // one shorter than the spacing, shrinks to its start point with a zero normal.
    int const k = (kd >= 0.0 && kd < 1e8) ? static_cast<int>(kd) : 0;
    // The list may already hold earlier segments, so the normals below are counted from here and
    // not from the whole list.
    std::size_t const start = points.size();
    lineInterpolate(points, point<double>(line.x1, line.y1), point<double>(line.x2, line.y2), k);
    double const phi = std::atan2(line.y2 - line.y1, line.x2 - line.x1);
    point<double> const left(std::cos(phi + kModelPi / 2.0), std::sin(phi + kModelPi / 2.0));
    std::size_t const n = points.size() - start;
    for (std::size_t i = 0; i < n; ++i) {
        // Both ends get the zero vector and the points between them get the unit normal. Where two
        // segments meet, the corner is therefore present twice, each time with a zero normal.
        normals.push_back(i == 0 || i + 1 == n ? point<double>(0.0, 0.0) : left);
    }
}

// Starts at angle 0 and goes counter-clockwise with normals pointing outward. Radius 0.05 at
// spacing 0.01 gives 31.4, hence 31 points.
void generateModel(Circle const& circle, ModelPoints& points, ModelPoints& normals, double spacing) {
    double const nd = std::trunc(2.0 * kModelPi * circle.radius / spacing);
    // Written as a negated comparison so that NaN is refused along with a circumference shorter
    // than one step. Nothing is appended then.
    if (!(nd >= 1.0) || nd > 1e8) return;
    int const n = static_cast<int>(nd);
    // Stops one step before the full turn, since a point at 2 pi would repeat the first one.
    for (int i = 0; i < n; ++i) {
        double const t = (2.0 * kModelPi / n) * i;
        points.emplace_back(circle.center.x + circle.radius * std::cos(t),
                            circle.center.y + circle.radius * std::sin(t));
        normals.emplace_back(std::cos(t), std::sin(t));
    }
}

// Lays the whole circle, then keeps the half within 90 degrees either side of facing, given in
// radians. The spacing is thus the same as on the full circle.
void generateModel(Circle const& circle, double facing, ModelPoints& points, ModelPoints& normals, double spacing) {
    ModelPoints all, allNormals;
    generateModel(circle, all, allNormals, spacing);
    for (std::size_t i = 0; i < all.size(); ++i) {
        double const a = std::atan2(all[i].y - circle.center.y, all[i].x - circle.center.x);
        // The difference has to be wrapped first: a point at -3.1 with facing 3.1 differs by -6.2,
        // which becomes about 0.08 and is rightly kept.
        if (std::fabs(modelNormalisedAngle(a - facing)) <= kModelPi / 2.0) {
            points.push_back(all[i]);
            normals.push_back(allNormals[i]);
        }
    }
}

// Appends to lists that may already be filled. A polyline of fewer than two points has no segment
// and is refused before anything is added.
bool generateModel(ModelPoints const& polyline, ModelPoints& points, ModelPoints& normals) {
    if (polyline.size() < 2) return false;
    for (std::size_t i = 1; i < polyline.size(); ++i) {
        generateModel(Line(polyline[i - 1].x, polyline[i - 1].y, polyline[i].x, polyline[i].y), points, normals,
                      kModelSpacing);
    }
    return true;
}

// Joins all polylines into one model. They are collected in local lists first, so one polyline
// that is too short makes the call fail with both sets unchanged.
bool generateModel(std::vector<ModelPoints> const& polylines, ModelSet& pointSet, ModelSet& normalSet) {
    if (polylines.empty()) return false;
    ModelPoints points, normals;
    for (auto const& polyline : polylines) {
        if (!generateModel(polyline, points, normals)) return false;
    }
    pointSet.push_back(std::move(points));
    normalSet.push_back(std::move(normals));
    return true;
}

// Builds one rectangle outline centred on the origin, p1 wide in x and p0 high in y, and repeats
// it in a 3 by 3 grid. p3 is the gap between copies in x and p2 the gap in y, so the copies step
// by p1 + p3 and p0 + p2.
ModelPoints generateModel(double p0, double p1, double p2, double p3, double spacing) {
    ModelPoints block;
    // The added 1 counts both ends of a side: 0.07 at spacing 0.005 gives 15 points. The corners
    // belong to both loops and appear twice.
    int const ny = static_cast<int>(p0 / spacing + 1.0);
    for (int i = 0; i < ny; ++i) {
        block.emplace_back(-p1 / 2.0, i * spacing - p0 / 2.0);
        block.emplace_back(p1 / 2.0, i * spacing - p0 / 2.0);
    }
    int const nx = static_cast<int>(p1 / spacing + 1.0);
    for (int i = 0; i < nx; ++i) {
        block.emplace_back(i * spacing - p1 / 2.0, -p0 / 2.0);
        block.emplace_back(i * spacing - p1 / 2.0, p0 / 2.0);
    }
    ModelPoints out;
    out.reserve(block.size() * 9);
    for (int i = -1; i <= 1; ++i) {
        for (int j = -1; j <= 1; ++j) {
            for (auto const& p : block) out.emplace_back(p.x + i * (p1 + p3), p.y + j * (p0 + p2));
        }
    }
    return out;
}

// Outline with one corner at the origin, walked counter-clockwise. Each side adds both its ends,
// so corners appear twice: 0.1 by 0.05 at spacing 0.01 gives 11 + 6 + 11 + 6 = 34 points.
void generateRectangle(ModelPoints& points, double width, double height, double spacing) {
    int const e = static_cast<int>(std::round(width / spacing));
    int const d = static_cast<int>(std::round(height / spacing));
    // The lower bound of 0 matters because a negative sum would turn into a huge value in the
    // unsigned cast.
    points.reserve(points.size() + 2 * static_cast<std::size_t>(std::max(0, e + d)));
    point<double> const c[4] = {{0.0, 0.0}, {width, 0.0}, {width, height}, {0.0, height}};
    int const counts[4] = {e, d, e, d};
    for (int i = 0; i < 4; ++i) lineInterpolate(points, c[i], c[(i + 1) % 4], counts[i]);
}

// The pitches run from origin to origin and so include the rectangle itself: width 1 with pitchX
// 1.5 leaves a gap of 0.5. The output goes row by row, and rows or columns of 0 give an empty
// list.
ModelPoints generateMap(double width, double height, double pitchX, double pitchY, int rows, int columns,
                        double spacing) {
    ModelPoints one;
    generateRectangle(one, width, height, spacing);
    ModelPoints out;
    for (int k = 0; k < rows; ++k) {
        for (int i = 0; i < columns; ++i) {
            for (auto const& p : one) out.emplace_back(p.x + i * pitchX, p.y + k * pitchY);
        }
    }
    return out;
}

// Both arms start at the apex, angle / 2 above and below the x axis. direction scales only x, so
// -1 opens the V towards negative x.
ModelPoints generateVModels(double angle, double length, double direction, orientedpoint<double, double> const& pose) {
    int const d = static_cast<int>(std::round(length / 0.01));
    ModelPoints points;
    points.reserve(2 * static_cast<std::size_t>(std::max(d, 0)) + 3);
    point<double> const apex(0.0, 0.0);
    point<double> const e1(length * direction * std::cos(angle / 2.0), length * std::sin(angle / 2.0));
    point<double> const e2(length * direction * std::cos(angle / 2.0), -length * std::sin(angle / 2.0));
    // generateVModelNormals relies on this order. With d steps per arm the apex sits at indices 0,
    // d + 1 and 2d + 2, the first arm at 1 to d and the second at d + 2 to 2d + 1.
    lineInterpolate(points, apex, e1, d);
    lineInterpolate(points, apex, e2, d);
    points.push_back(apex);
    for (auto& p : points) p = modelMapped(pose, p);
    return points;
}

// Finds the arms by index alone, so points must come from generateVModels in unchanged order. The
// pose is not an input: the normals are those of a V laid with theta 0.
ModelPoints generateVModelNormals(ModelPoints const& points, double angle, double direction) {
    ModelPoints normals(points.size(), point<double>(0.0, 0.0));
    // For 2d + 3 points this is d + 1, the index of the middle apex. The loops step around it, and
    // all three apex entries keep their zero normal.
    std::size_t const h = points.size() / 2;
    if (h <= 1) return normals;
    // Both cases give normals that point out of the V, away from the other arm. For a 90 degree V
    // with direction -1, psi is -45 degrees, so the upper arm gets +45 and the lower arm -45.
    double const psi = direction > 0.0 ? -(angle / 2.0 + kModelPi / 2.0) : -(kModelPi / 2.0 - angle / 2.0);
    for (std::size_t i = 1; i < h; ++i) normals[i] = point<double>(std::cos(-psi), std::sin(-psi));
    for (std::size_t i = h + 1; i < 2 * h && i < normals.size(); ++i)
        normals[i] = point<double>(std::cos(psi), std::sin(psi));
    return normals;
}

// Three sides of a p0 by p1 rectangle centred on the origin, left open towards negative x. The
// points are returned, while the normals are appended, so the caller passes an empty list if the
// indices are to match.
ModelPoints generateConcaveModels(double p0, double p1, orientedpoint<double, double> const& pose, ModelPoints& normals,
                                  double spacing) {
    int const n = static_cast<int>(std::round(p0 / spacing));
    int const d = static_cast<int>(std::round(p1 / spacing));
    double const a = p0 / 2.0, b = p1 / 2.0;
    ModelPoints points;
    lineInterpolate(points, {a, b}, {-a, b}, n);
    lineInterpolate(points, {a, -b}, {-a, -b}, n);
    lineInterpolate(points, {a, b}, {a, -b}, d);
    points.emplace_back(a, b);
    for (std::size_t i = 0; i < points.size(); ++i) {
        long const li = static_cast<long>(i);
        normals.push_back(li < n       ? point<double>(0.0, -1.0)
                          : li < 2 * n ? point<double>(0.0, 1.0)
                                       : point<double>(-1.0, 0.0));
    }
    for (auto& p : points) p = modelMapped(pose, p);
    return points;
}

// Two sides that meet at the corner (p0 / 2, p1 / 2), one running towards negative x and one
// towards negative y. The corner is laid three times: at the start of each side and once more at
// the end.
ModelPoints generateRightAngleModels(double p0, double p1, orientedpoint<double, double> const& pose,
                                     ModelPoints& normals, double spacing) {
    int const n = static_cast<int>(std::round(p0 / spacing));
    int const m = static_cast<int>(std::round(p1 / spacing));
    double const a = p0 / 2.0, b = p1 / 2.0;
    ModelPoints points;
    lineInterpolate(points, {a, b}, {-a, b}, n);
    lineInterpolate(points, {a, b}, {a, -b}, m);
    points.emplace_back(a, b);
    for (std::size_t i = 0; i < points.size(); ++i) {
        normals.push_back(static_cast<long>(i) < n ? point<double>(0.0, 1.0) : point<double>(-1.0, 0.0));
    }
    for (auto& p : points) p = modelMapped(pose, p);
    return points;
}

bool generateRectShelf(double p0, double p1, double p2, double p3, ModelSet& pointSet, ModelSet& normalSet) {
    // The negated test refuses NaN as well as zero and negative sizes, before either set is
    // touched.
    if (!(p0 > 0.0 && p1 > 0.0 && p2 > 0.0 && p3 > 0.0)) return false;
    double const hy = p0 / 2.0, hx = p1 / 2.0;
    // Corner pieces around a p1 by p0 opening. With p0 = 1, p1 = 2, p2 = 0.1 and p3 = 0.05 the
    // first runs (1, 0.6), (1, 0.5), (1.05, 0.5). The two at negative x have a third side, from
    // (-1, 0.5) up to (-1, 0.6).
    modelChains({{{hx, hy + p2}, {hx, hy}, {hx + p3, hy}},
                 {{hx, -hy - p2}, {hx, -hy}, {hx + p3, -hy}},
                 {{-hx - p3, hy + p2}, {-hx - p3, hy}, {-hx, hy}, {-hx, hy + p2}},
                 {{-hx - p3, -hy - p2}, {-hx - p3, -hy}, {-hx, -hy}, {-hx, -hy - p2}}},
                pointSet, normalSet);
    return true;
}

bool generateCircleShelf(double p0, double p1, double p2, ModelSet& pointSet, ModelSet& normalSet) {
    if (!(p0 > 0.0 && p1 > 0.0 && p2 > 0.0)) return false;
    double const hy = p0 / 2.0, hx = p1 / 2.0, r = p2;
    ModelPoints points, normals;
    // The centres are moved out by the radius, so p1 and p0 are the clear distances between
    // circles and not between centres. Sizes 1, 2 and 0.05 put them at x = ±1.05 and y = ±0.55.
    point<double> const centres[4] = {{hx + r, hy + r}, {hx + r, -hy - r}, {-hx - r, -hy - r}, {-hx - r, hy + r}};
    for (auto const& c : centres) generateModel(Circle(c, r), points, normals, kModelSpacing);
    pointSet.push_back(std::move(points));
    normalSet.push_back(std::move(normals));
    return true;
}

bool generateSupport(double p0, double p1, ModelSet& pointSet, ModelSet& normalSet) {
    if (!(p0 > 0.0 && p1 > 0.0)) return false;
    double const hy = p0 / 2.0, hx = p1 / 2.0;
    // A single chain of three sides, p1 long in x and p0 in y; the side at negative x stays open.
    modelChains({{{-hx, hy}, {hx, hy}, {hx, -hy}, {-hx, -hy}}}, pointSet, normalSet);
    return true;
}

void generateShelfVShape(double p0, double p1, double p2, double p3, ModelSet& pointSet, ModelSet& normalSet) {
    double const hy = p0 / 2.0, hx = p1 / 2.0;
    // p3 is the length of a 45 degree bevel, and k is its share in x and in y: 0.1 gives about
    // 0.0707. With p3 = 0 each bevel shrinks to a single point.
    double const k = p3 / 1.4142135623730951;
    double const X = hx + k, Y = hy + k;
    modelChains({{{X + p2, hy}, {X, hy}, {hx, Y}, {-hx, Y}, {-X, hy}, {-X - p2, hy}},
                 {{X + p2, -hy}, {X, -hy}, {hx, -Y}, {-hx, -Y}, {-X, -hy}, {-X - p2, -hy}}},
                pointSet, normalSet);
}

// Two arms of length p1 start at the ends of the straight side x = 0 and lean towards each other
// and towards negative x. p3 is their angle to the y axis in radians. With p0 = 1, p1 = 0.2 and 30
// degrees they end at (-0.1, ±0.327).
void generateDoubleVShape(double p0, double p1, double p2, double p3, ModelSet& pointSet, ModelSet& normalSet) {
    double const hy = p0 / 2.0, L = p1;
    double const sx = -L * std::sin(p3), cy = L * std::cos(p3);
    std::vector<ModelPoints> chains = {
        {{0.0, -hy}, {sx, -hy + cy}}, {{0.0, hy}, {sx, hy - cy}}, {{0.0, hy}, {0.0, -hy}}};
    // The optional end pieces lead from each arm's end back outward along y by p2. Without this
    // test a p2 of 0 would add a stray duplicate of each arm end.
    if (p2 > 0.0) {
        chains.push_back({{sx, hy - cy}, {sx, hy - cy + p2}});
        chains.push_back({{sx, -hy + cy}, {sx, -hy + cy - p2}});
    }
    modelChains(chains, pointSet, normalSet);
}

// Too few values for an id from 0 to 5 leave both sets unchanged, and surplus values are ignored.
// The ids with an angle, 4 and 5, take it in degrees and convert it here.
void configModels(int id, std::vector<double> const& v, ModelSet& pointSet, ModelSet& normalSet) {
    switch (id) {
        case 0:
            if (v.size() >= 4) generateRectShelf(v[0], v[1], v[2], v[3], pointSet, normalSet);
            return;
        case 1:
            if (v.size() >= 3) generateCircleShelf(v[0], v[1], v[2], pointSet, normalSet);
            return;
        case 2:
            if (v.size() >= 2) generateSupport(v[0], v[1], pointSet, normalSet);
            return;
        case 3:
            if (v.size() >= 4) generateShelfVShape(v[0], v[1], v[2], v[3], pointSet, normalSet);
            return;
        case 4:
            if (v.size() >= 2) {
                double const angle = v[0] * kModelDegToRad;
                ModelPoints points = generateVModels(angle, v[1], -1.0, orientedpoint<double, double>(0.0, 0.0, 0.0));
                ModelPoints normals = generateVModelNormals(points, angle, -1.0);
                pointSet.push_back(std::move(points));
                normalSet.push_back(std::move(normals));
            }
            return;
        case 5:
            if (v.size() >= 4) generateDoubleVShape(v[0], v[1], v[2], v[3] * kModelDegToRad, pointSet, normalSet);
            return;
        default:
            break;
    }
    // Any other id reads the values as lines of x1, y1, x2, y2, all joined into one model: eight
    // values make two lines. An empty list passes this test and appends an empty model.
    if (v.size() % 4 != 0) return;
    ModelPoints points, normals;
    for (std::size_t i = 0; i + 3 < v.size(); i += 4) {
        generateModel(Line(v[i], v[i + 1], v[i + 2], v[i + 3]), points, normals, kModelSpacing);
    }
    pointSet.push_back(std::move(points));
    normalSet.push_back(std::move(normals));
}

namespace {

// The points a model primitive of the JSON form lays (sizes in metres; lines every 10 mm, circles and
// semicircles every 5 mm of the whole circle), as generateModel counts them; 0 for a size of another
// length, infinity for sizes that are not finite.
double modelPrimitivePoints(int type, std::vector<double> const& size) {
    // The factor 100 is metres to millimetres over the 10 mm step, and 200 below is the same for 5
    // mm. A line of 0.25 m counts 26 points, a circle of radius 0.1 m counts 125.
    if (type == 0 && size.size() == 4) return std::trunc(std::hypot(size[2] - size[0], size[3] - size[1]) * 100.0) + 1;
    if ((type == 1 && size.size() == 3) || (type == 2 && size.size() == 4))
        return std::trunc(2.0 * kModelPi * size[2] * 200.0);
    return 0.0;
}

}  // namespace

// Each element of the root becomes one model, and its primitives are joined. Models are appended
// as they are finished, so after a false return the sets still hold those that came before the
// refused one.
bool configModels(std::string const& json, ModelSet& pointSet, ModelSet& normalSet) {
    if (json.empty()) {
        std::cout << "model json empty" << std::endl;
        return false;
    }
    nlohmann::json const root = common::parseJson(json, false);
    if (root.is_discarded()) return false;
    if (!root.is_structured()) {
        std::cout << "model json error: the root is no array or object" << std::endl;
        return false;
    }
    try {
        double total = 0.0;  // points of all primitives so far
        for (auto const& element : root) {
            if (!element.is_structured()) {
                // A scalar would iterate as itself; a model is a list of primitives.
                std::cout << "model json error: a model is no array or object" << std::endl;
                return false;
            }
            ModelPoints points, normals;
            for (auto const& primitive : element) {
                // Entries without a type or size are passed over, whereas an unknown type further
                // down ends the call with false.
                if (!primitive.is_object() || !primitive.contains("type") || !primitive.contains("size")) continue;
                int const type = primitive.at("type").get<int>();
                std::vector<double> const size = primitive.at("size").get<std::vector<double>>();
                double const laid = modelPrimitivePoints(type, size);
                // Checked before anything is laid, so an oversized request is refused before it
                // takes memory. The absolute value keeps a negative radius from lowering the
                // total. A size list of the wrong length counts 0 and is reported by its own
                // branch below.
                if (std::isnan(laid) || (total += std::fabs(laid)) > kModelJsonMaxPoints) {
                    std::cout << "model json error: a size that is not finite or more than " << kModelJsonMaxPoints
                              << " model points in all, refused" << std::endl;
                    return false;
                }
                if (type == 0) {
                    if (size.size() != 4) {
                        std::cout << "line size error" << std::endl;
                        return false;
                    }
                    // Sizes arrive in metres and are laid in millimetres, to match the 10 and 5 mm
                    // steps. The whole model is scaled back once its primitives are done; normals
                    // have no unit and stay as they are.
                    generateModel(Line(size[0] * 1000.0, size[1] * 1000.0, size[2] * 1000.0, size[3] * 1000.0), points,
                                  normals, 10.0);
                } else if (type == 1) {
                    if (size.size() != 3) {
                        std::cout << "circle size error" << std::endl;
                        return false;
                    }
                    generateModel(Circle({size[0] * 1000.0, size[1] * 1000.0}, size[2] * 1000.0), points, normals, 5.0);
                } else if (type == 2) {
                    if (size.size() != 4) {
                        std::cout << "semicircle size error" << std::endl;
                        return false;
                    }
                    generateModel(Circle({size[0] * 1000.0, size[1] * 1000.0}, size[2] * 1000.0), size[3], points,
                                  normals, 5.0);
                } else {
                    std::cout << "type error" << std::endl;
                    return false;
                }
            }
            for (auto& p : points) p = point<double>(p.x / 1000.0, p.y / 1000.0);
            pointSet.push_back(std::move(points));
            normalSet.push_back(std::move(normals));
        }
    } catch (nlohmann::json::exception const& e) {
        // A "type" that is no number or a "size" that is no list of numbers: refused, not thrown on.
        std::cout << "model json error: " << e.what() << std::endl;
        return false;
    }
    return true;
}

void writeModelPoints(std::string const& path, ModelSet const& pointSet, ModelSet const& normalSet) {
    // Tested before the file is opened, because opening it truncates what is there.
    if (pointSet.size() != normalSet.size()) return;
    std::ofstream out(path, std::ios::trunc);
    if (!out) {
        std::cout << "can not open " << path << std::endl;
        return;
    }
    for (std::size_t k = 0; k < pointSet.size(); ++k) {
        // Points and normals are written as line pairs. The first pair of unequal length ends the
        // output, and the pairs before it stay in the file.
        if (pointSet[k].size() != normalSet[k].size()) break;
        modelWriteLine(out, "Points: ", pointSet[k]);
        modelWriteLine(out, "Normals: ", normalSet[k]);
    }
}

void readModelPoints(std::string const& path, ModelSet& pointSet, ModelSet& normalSet) {
    // Held through the whole read, so a second thread asking for the same path waits and then
    // finds it in the cache.
    std::lock_guard<std::mutex> lock(modelCacheMutex());
    auto& cachedPoints = modelCachedPoints();
    auto& cachedNormals = modelCachedNormals();
    auto const p = cachedPoints.find(path);
    auto const n = cachedNormals.find(path);
    if (p != cachedPoints.end() && n != cachedNormals.end()) {
        pointSet = p->second;
        normalSet = n->second;
        return;
    }
    std::ifstream in(path);
    if (!in) {
        std::cout << "can not open " << path << std::endl;
        return;
    }
    // Lines are parsed into local sets, so a line with an odd count of numbers ends the call
    // before the caller's sets are touched.
    ModelSet readPoints, readNormals;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        ModelSet* target = nullptr;
        std::size_t at = line.find("Points: ");
        // Length of the marker including its blank; the other marker needs 9. Lines with neither
        // marker are skipped but still counted, so the number in the error message matches the
        // file.
        std::size_t skip = 8;
        if (at != std::string::npos) {
            target = &readPoints;
        } else if ((at = line.find("Normals: ")) != std::string::npos) {
            target = &readNormals;
            skip = 9;
        } else {
            continue;
        }
        std::vector<double> const v = str2vec(line.substr(at + skip));
        if (v.size() % 2 != 0) {
            std::cout << "Read model points failed: odd count of numbers (" << v.size() << ") in line " << lineNumber
                      << " of " << path << std::endl;
            return;
        }
        ModelPoints list;
        list.reserve(v.size() / 2);
        for (std::size_t i = 0; i + 1 < v.size(); i += 2) list.emplace_back(v[i], v[i + 1]);
        target->push_back(std::move(list));
    }
    pointSet.insert(pointSet.end(), readPoints.begin(), readPoints.end());
    normalSet.insert(normalSet.end(), readNormals.begin(), readNormals.end());
    // Only sets of equal length reach the cache, and from then on this path is served from memory
    // without looking at the file again.
    if (pointSet.size() != normalSet.size()) return;
    std::cout << "Read model points ok. size: " << pointSet.size() << std::endl;
    cachedPoints[path] = pointSet;
    cachedNormals[path] = normalSet;
}

// Splits at blanks only and skips runs of them, so "1  2.5" gives 1 and 2.5. A piece that does not
// start with a number counts as 0, as strtod returns it.
std::vector<double> str2vec(std::string const& text) {
    std::size_t begin = text.find_first_not_of(' ');
    std::vector<double> out;
    out.reserve(4000);
    if (begin == std::string::npos) return out;
    // Also trims the carriage return that getline leaves on lines ending in CR LF.
    std::size_t end = text.find_last_not_of(" \r");
    if (end == std::string::npos) return out;  // blanks and carriage returns only: an empty line
    std::string const s = text.substr(begin, end + 1 - begin);
    std::size_t pos = 0;
    // The last piece sets next to the text's size, so pos moves one past it and the loop ends.
    while (pos <= s.size()) {
        std::size_t next = s.find(' ', pos);
        if (next == std::string::npos) next = s.size();
        if (next > pos) {
            std::string const piece = s.substr(pos, next - pos);
            out.push_back(std::strtod(piece.c_str(), nullptr));
        }
        pos = next + 1;
    }
    return out;
}

void testGenerateModel(std::string const& folder) {
    std::cout << "Begin test generate model" << std::endl;
    // A block has 2 * 15 + 2 * 11 = 52 points, and nine copies make the printed size 468.
    ModelPoints const points = generateModel(0.07, 0.05, 0.2, 0.2, 0.005);
    std::cout << "model size: " << points.size() << std::endl;
    std::ofstream out(folder + "/pallet_model.txt", std::ios::trunc);
    if (out) {
        for (auto const& p : points) out << p.x << ' ' << p.y << '\n';
    }
    std::cout << "End test generate model" << std::endl;
}

YQ_ALGO_END
