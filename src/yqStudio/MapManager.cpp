// The studio's side-file readers.
#include "yqStudio/MapManager.h"

#include <sys/stat.h>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "algo/foundation/utils_model_points.h"
#include "plain_name.h"

namespace studio {

namespace {

// Turns a map path into the names of its side files and reads them line by line into the caller's
// list. Both readers clear the output first, build the file name with sideFile, check that the
// file exists, then split the lines at blanks and convert the fields after the name to numbers.
// The model reader goes one step further: it loads the named model's points and moves them to the
// pose given on the line. The class holds no state, so a later call opens and reads the file
// again.
std::vector<std::string> studioSplitFields(std::string const& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        fields.push_back(word);
    }
    return fields;
}

// A decimal number in the "C" form; anything that is no number reads as 0.
double studioFieldNumber(std::string const& text) {
    std::istringstream in(text);
    // A new stream takes the global locale, in which the decimal sign may be a comma. The classic
    // locale makes "1.5" read as 1.5 whatever the program has set.
    in.imbue(std::locale::classic());
    double v = 0.0;
    if (!(in >> v)) {
        return 0.0;
    }
    return v;
}

bool studioFileExists(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string MapManager::sideFile(std::string const& mapPath, std::string const& suffix) {
    // The first ".map" counts, not the last: "hall.map.old" with ".qrinfo" gives "hall.qrinfo".
    std::string::size_type const cut = mapPath.find(".map");
    return (cut == std::string::npos ? mapPath : mapPath.substr(0, cut)) + suffix;
}

bool MapManager::ReadQRInfos(std::string const& path, std::vector<simulator::PointWithName>& out) {
    out.clear();
    std::string const file = sideFile(path, ".qrinfo");
    if (!studioFileExists(file)) {
        std::cout << file << " not exists." << std::endl;
        return false;
    }
    std::ifstream in(file);
    if (!in.is_open()) {
        std::cout << file << " open file failed." << std::endl;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> const f = studioSplitFields(line);
        // A blank line splits into no fields, so it is skipped here as well.
        if (f.size() < 4) {
            continue;
        }
        simulator::PointWithName p;
        p.name = f[0];
        p.x = studioFieldNumber(f[1]);
        p.y = studioFieldNumber(f[2]);
        p.heading = studioFieldNumber(f[3]);
        out.push_back(p);
    }
    std::cout << "Simulator read qrinfo size: " << out.size() << std::endl;
    return true;
}

bool MapManager::ReadModelPoints(std::string const& path, std::vector<algo::point<double>>& out) {
    return ReadModelPoints(path, out, kModelFolder);
}

bool MapManager::ReadModelPoints(std::string const& path, std::vector<algo::point<double>>& out,
                                 std::string const& modelFolder) {
    out.clear();
    std::string const file = sideFile(path, ".model");
    if (!studioFileExists(file)) {
        std::cout << file << " not exists." << std::endl;
        return false;
    }
    std::ifstream in(file);
    bool const opened = in.is_open();
    if (opened) {
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> const f = studioSplitFields(line);
            if (f.size() < 4) {
                continue;
            }
            // The name becomes part of a path: only a plain file name inside the model folder is read.
            if (!plainname::isPlainName(f[0])) {
                std::cout << file << ": model name \"" << f[0].substr(0, 200)
                          << "\" is not a plain file name; placement skipped." << std::endl;
                continue;
            }
            double const x = studioFieldNumber(f[1]);
            double const y = studioFieldNumber(f[2]);
            double const h = studioFieldNumber(f[3]);
            algo::ModelSet points, normals;
            // Both sets are fresh for each placement; the normals are filled because the reader
            // returns them, but only the points are used.
            algo::readModelPoints(modelFolder + f[0], points, normals);
            double const c = std::cos(h), s = std::sin(h);
            for (auto const& model : points) {
                for (auto const& p : model) {
                    // Rotates the model point by the heading, then shifts it to the placement.
                    // With x = 1, y = 2, a heading of pi/2 and the model point (3, 0), the result
                    // is (1, 5).
                    out.emplace_back(x + c * p.x - s * p.y, y + s * p.x + c * p.y);
                }
            }
        }
    }
    std::cout << "Simulator model_points size: " << out.size() << std::endl;
    // The result tells whether the file could be opened, not whether it held placements: a file
    // with no usable line gives true and an empty list.
    return opened;
}

}  // namespace studio
