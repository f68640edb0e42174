#pragma once
// Model points: 2-D outline templates of shelves, supports, V notches and pallet blocks, as a list of
// points sampled along the outline with a parallel list of normals (unit vectors, or (0, 0) where a
// point has no facing). A model set is two parallel lists of models. The builders keep no state.
//
// The model file: per model a "Points: " line and a "Normals: " line of blank-separated numbers.
// readModelPoints keeps a process-wide cache of the sets it read, by path, guarded by one mutex; the
// other functions may run on any thread.

#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

using ModelPoints = std::vector<point<double>>;
using ModelSet = std::vector<std::vector<point<double>>>;

// Appends A, then n points evenly up to B (B last); only A when n <= 0.
void lineInterpolate(ModelPoints& points, point<double> const& a, point<double> const& b, int n);

// A segment sampled every `spacing` (trunc(length / spacing) + 1 points); normals (0, 0) at both ends
// and the left normal of A->B between.
void generateModel(Line const& line, ModelPoints& points, ModelPoints& normals, double spacing);
// trunc(2 pi r / spacing) points around the circle with outward normals; nothing under one point.
void generateModel(Circle const& circle, ModelPoints& points, ModelPoints& normals, double spacing);
// The half of the circle facing `facing` (radians), both ends included.
void generateModel(Circle const& circle, double facing, ModelPoints& points, ModelPoints& normals, double spacing);
// Consecutive points as segments (spacing 0.01). False, nothing added, for fewer than two points.
bool generateModel(ModelPoints const& polyline, ModelPoints& points, ModelPoints& normals);
// All polylines into one model appended to both sets. False, nothing added, when the list is empty or
// one polyline is refused.
bool generateModel(std::vector<ModelPoints> const& polylines, ModelSet& pointSet, ModelSet& normalSet);
// Pallet blocks: a p1 x p0 block outline copied on a 3 x 3 grid (gaps p3 along x, p2 along y).
ModelPoints generateModel(double p0, double p1, double p2, double p3, double spacing);

// Rectangle (0, 0)-(w, h), its four sides as runs (every corner twice).
void generateRectangle(ModelPoints& points, double width, double height, double spacing);
// `rows` x `columns` copies of that rectangle at the given pitches.
ModelPoints generateMap(double width, double height, double pitchX, double pitchY, int rows, int columns,
                        double spacing);

// A V of two arms of `length` opening by `angle` (radians), towards -x when `direction` is -1, mapped by
// the pose: 2 round(length / 0.01) + 3 points.
ModelPoints generateVModels(double angle, double length, double direction, orientedpoint<double, double> const& pose);
// Normals of a V's point list: each arm's outward normal, (0, 0) at the ends and the apex entries.
ModelPoints generateVModelNormals(ModelPoints const& points, double angle, double direction);

ModelPoints generateConcaveModels(double p0, double p1, orientedpoint<double, double> const& pose, ModelPoints& normals,
                                  double spacing);
ModelPoints generateRightAngleModels(double p0, double p1, orientedpoint<double, double> const& pose,
                                     ModelPoints& normals, double spacing);

// Shelf shapes (p0 size along y, p1 along x). The checked builders give false and add nothing when a
// size is not above 0.
bool generateRectShelf(double p0, double p1, double p2, double p3, ModelSet& pointSet, ModelSet& normalSet);
bool generateCircleShelf(double p0, double p1, double p2, ModelSet& pointSet, ModelSet& normalSet);
bool generateSupport(double p0, double p1, ModelSet& pointSet, ModelSet& normalSet);
void generateShelfVShape(double p0, double p1, double p2, double p3, ModelSet& pointSet, ModelSet& normalSet);
void generateDoubleVShape(double p0, double p1, double p2, double p3, ModelSet& pointSet, ModelSet& normalSet);

// A model by id (0 corner-leg shelf, 1 round-leg shelf, 2 support, 3 chamfered shelf, 4 single V,
// 5 double V, other: segments x1 y1 x2 y2 ...); too few numbers, or a segment list that is not a
// multiple of 4, add nothing.
void configModels(int id, std::vector<double> const& numbers, ModelSet& pointSet, ModelSet& normalSet);
// Models from a JSON text of line (0), circle (1) and semicircle (2) primitives, one model per root
// element. False for an empty or invalid text, a root or model that is no array or object, a primitive of the wrong
// size or type (reported on standard output; models appended before stay) or a "type"/"size" of the wrong JSON kind.
// The primitives of one text lay at most kModelJsonMaxPoints points in all: a text asking for more, or with a
// size that is not finite, is refused with one line before its points are laid.
constexpr double kModelJsonMaxPoints = 1000000.0;
bool configModels(std::string const& json, ModelSet& pointSet, ModelSet& normalSet);

// Writes the sets as "Points: " / "Normals: " line pairs; nothing when the sets differ in size; stops at
// a model whose lists differ in length. "can not open <path>" when the file cannot be opened.
void writeModelPoints(std::string const& path, ModelSet const& pointSet, ModelSet const& normalSet);
// Appends the file's models to the sets, or replaces the sets by the cached copy of an earlier read of
// the same path. A line with an odd count of numbers fails the whole read: the sets stay untouched and
// nothing is cached. Files whose point and normal line counts differ are appended but not cached.
void readModelPoints(std::string const& path, ModelSet& pointSet, ModelSet& normalSet);
// Numbers of a blank-separated text, each piece read as strtod reads it (0 for a non-number); trailing
// blanks and carriage returns are trimmed, so a text of only those gives no number.
std::vector<double> str2vec(std::string const& text);

// Writes the pallet-block test model (468 points) as "x y" lines to "<folder>/pallet_model.txt";
// nothing when the folder is missing. Callers pass the host's log folder.
void testGenerateModel(std::string const& folder = "./log");

YQ_ALGO_END
