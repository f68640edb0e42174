// StarPlotter: star list parsing, class colours and the heat drawing.
#include "sceneforge/StarPlotter.h"
#include "yqCommon/JsonText.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

namespace {

std::vector<cv::Vec3f> const& predefinedColors() {
    static std::vector<cv::Vec3f> const colours = {
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 0.5f, 0}, {0.5f, 0, 1},
    };
    return colours;
}

// One star of the list; errors name its position in the list.
Star readStar(nlohmann::json const& value, std::size_t index) {
    std::string const where = "star " + std::to_string(index) + ": ";
    if (!value.is_object()) throw std::invalid_argument(where + "not a JSON object: " + common::dumpJson(value));
    for (char const* key : {"crds", "class_", "idx", "classIdx"}) {
        if (!value.contains(key))
            throw std::invalid_argument(where + "lacks \"" + key + "\": " + common::dumpJson(value));
    }
    nlohmann::json const& crds = value.at("crds");
    if (!crds.is_array() || crds.size() < 3)
        throw std::invalid_argument(where +
                                    "\"crds\" is not an array of at least three numbers: " + common::dumpJson(value));
    Star star;
    try {
        for (std::size_t i = 0; i < 3; ++i) {
            if (!crds[i].is_number()) throw std::invalid_argument("\"crds\" holds a value that is no number");
            star.crds[i] = crds[i].get<float>();
        }
        star.class_ = value.at("class_").get<std::string>();
        star.idx = value.at("idx").get<int>();
        star.classIdx = value.at("classIdx").get<int>();
    } catch (std::exception const& e) {
        throw std::invalid_argument(where + e.what() + ": " + common::dumpJson(value));
    }
    star.jsonText = common::dumpJson(value);
    return star;
}

// Standard HSV to (red, green, blue).
cv::Vec3f hsv(float h, float s, float v) {
    float const h6 = 6.0f * h;
    int const k = static_cast<int>(std::trunc(h6)) % 6;
    float const f = h6 - std::trunc(h6);
    float const p = v * (1 - s);
    float const q = v * (1 - s * f);
    float const t = v * (1 - s * (1 - f));
    switch (k) {
        case 0:
            return {v, t, p};
        case 1:
            return {q, v, p};
        case 2:
            return {p, v, t};
        case 3:
            return {p, q, v};
        case 4:
            return {t, p, v};
        default:
            return {v, p, q};
    }
}

}  // namespace

std::shared_ptr<std::vector<Star>> StarPlotter::starPreprocess(std::string const& text) {
    nlohmann::json const doc = common::parseJson(text);
    auto stars = std::make_shared<std::vector<Star>>();
    if (doc.is_null()) return stars;
    if (doc.is_array() || doc.is_object()) {
        std::size_t index = 0;
        for (auto const& element : doc) stars->push_back(readStar(element, index++));
    } else {
        stars->push_back(readStar(doc, 0));
    }
    return stars;
}

std::shared_ptr<std::vector<std::pair<int, cv::Vec3f>>> StarPlotter::getStarColors(std::vector<Star> const& stars) {
    std::set<int> classes;
    for (auto const& s : stars) classes.insert(s.classIdx);
    auto table = std::make_shared<std::vector<std::pair<int, cv::Vec3f>>>();
    float hue = 0.0f;
    int rank = 0;
    for (int c : classes) {
        if (rank < 8) {
            table->emplace_back(c, predefinedColors()[static_cast<std::size_t>(rank)]);
        } else {
            hue = std::fmod(hue + 0.618034f, 1.0f);
            auto const i = static_cast<float>(rank);
            float const s = 0.7f + 0.2f * std::sin(1.3f * i);
            float const v = 0.8f + 0.15f * std::cos(0.9f * i);
            table->emplace_back(c, hsv(hue, s, v));
        }
        ++rank;
    }
    return table;
}

std::shared_ptr<cv::Mat> StarPlotter::run(cv::Mat const& map, std::string const& stars, cv::Vec3f const& origin,
                                          float resolution, float heightOffset, float radiusMargin) const {
    auto const list = starPreprocess(stars);
    auto const colours = getStarColors(*list);
    return plotWorker(map, *list, *colours, origin, resolution, heightOffset, radiusMargin);
}

namespace {

struct PlacedStar {
    int cx;
    int cy;
    int r;
    cv::Scalar colour;
};

// Centre, radius and colour scalar of each star, in the list's order.
std::vector<PlacedStar> placeStars(std::vector<Star> const& stars,
                                   std::vector<std::pair<int, cv::Vec3f>> const& colours, cv::Vec3f const& origin,
                                   float resolution, float heightOffset, float radiusMargin, int rows,
                                   bool fromBottom) {
    std::vector<PlacedStar> placed;
    placed.reserve(stars.size());
    for (auto const& s : stars) {
        auto const col = static_cast<int>(std::trunc((s.crds[0] - origin[0]) / resolution));
        auto const up = static_cast<int>(std::trunc((s.crds[1] - origin[1]) / resolution));
        float const r = (s.crds[2] - heightOffset) * (radiusMargin + 1.0f) / resolution;
        auto const found = std::find_if(colours.begin(), colours.end(),
                                        [&s](std::pair<int, cv::Vec3f> const& e) { return e.first == s.classIdx; });
        if (found == colours.end()) throw std::out_of_range("map::at");
        cv::Vec3f const c = found->second;
        // A star below the height offset gets radius 0: no heat, its marks still drawn (a negative radius
        // would make the outline circle throw and lose the whole plot).
        placed.push_back({col, fromBottom ? rows - up : up, std::max(0, static_cast<int>(std::trunc(r))),
                          cv::Scalar(c[2] * 255.0, c[1] * 255.0, c[0] * 255.0)});
    }
    return placed;
}

// The summed heat of the stars (three float channels) over a rows x cols image.
cv::Mat accumulateHeat(std::vector<PlacedStar> const& placed, int rows, int cols) {
    cv::Mat sum = cv::Mat::zeros(rows, cols, CV_32FC3);
    cv::Mat count = cv::Mat::zeros(rows, cols, CV_32SC1);
    for (auto const& p : placed) {
        int const R = p.r;
        int const W = std::min(cols - p.cx + R, 2 * R);
        int const H = std::min(rows - p.cy + R, 2 * R);
        if (W <= 0 || H <= 0) continue;
        int const x0 = std::max(p.cx - R, 0);
        int const y0 = std::max(p.cy - R, 0);
        for (int j = y0; j < std::min(y0 + H, rows); ++j) {
            for (int k = x0; k < std::min(x0 + W, cols); ++k) {
                long long const dx = k - p.cx;
                long long const dy = j - p.cy;
                auto const d = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
                if (d > static_cast<float>(R)) continue;
                float const w = 1.0f - 0.6f * (d / static_cast<float>(R));
                int& n = count.at<int>(j, k);
                cv::Vec3f& cell = sum.at<cv::Vec3f>(j, k);
                for (int ch = 0; ch < 3; ++ch) {
                    auto share = static_cast<float>(p.colour[ch] * 0.5 * static_cast<double>(w));
                    if (n > 0) share *= 1.0f + 0.3f * static_cast<float>(n);
                    cell[ch] += share;
                }
                ++n;
            }
        }
    }
    return sum;
}

void sortByHeight(std::vector<Star>& stars) {
    std::sort(stars.begin(), stars.end(), [](Star const& a, Star const& b) { return a.crds[2] > b.crds[2]; });
}

}  // namespace

cv::Mat StarPlotter::heat(cv::Size size, std::string const& stars, cv::Vec3f const& origin, float resolution,
                          float heightOffset, float radiusMargin) const {
    auto list = *starPreprocess(stars);
    auto const colours = getStarColors(list);
    sortByHeight(list);
    return accumulateHeat(placeStars(list, *colours, origin, resolution, heightOffset, radiusMargin, size.height,
                                     row_rule_ == RowRule::FromBottom),
                          size.height, size.width);
}

std::shared_ptr<cv::Mat> StarPlotter::plotWorker(cv::Mat const& map, std::vector<Star> stars,
                                                 std::vector<std::pair<int, cv::Vec3f>> const& colours,
                                                 cv::Vec3f const& origin, float resolution, float heightOffset,
                                                 float radiusMargin) const {
    if (map.type() != CV_8UC3) throw std::invalid_argument("star plot needs an 8-bit three-channel image");
    auto out = std::make_shared<cv::Mat>(map.clone());
    sortByHeight(stars);
    int const cols = out->cols;
    int const rows = out->rows;
    std::vector<PlacedStar> const placed = placeStars(stars, colours, origin, resolution, heightOffset, radiusMargin,
                                                      rows, row_rule_ == RowRule::FromBottom);
    cv::Mat const sum = accumulateHeat(placed, rows, cols);
    for (int j = 0; j < rows; ++j) {
        cv::Vec3b* px = out->ptr<cv::Vec3b>(j);
        cv::Vec3f const* warm = sum.ptr<cv::Vec3f>(j);
        for (int k = 0; k < cols; ++k) {
            if (px[k][0] != 255 && px[k][1] != 255 && px[k][2] != 255) continue;
            for (int ch = 0; ch < 3; ++ch) px[k][ch] = cv::saturate_cast<uchar>(warm[k][ch]);
        }
    }
    for (auto const& p : placed) {
        cv::circle(*out, cv::Point(p.cx, p.cy), p.r, p.colour, 1, cv::LINE_AA);
        cv::circle(*out, cv::Point(p.cx, p.cy), 3, p.colour, cv::FILLED, cv::LINE_8);
    }
    for (int j = 0; j < rows; ++j) {
        cv::Vec3b const* in = map.ptr<cv::Vec3b>(j);
        cv::Vec3b* px = out->ptr<cv::Vec3b>(j);
        for (int k = 0; k < cols; ++k) {
            if (in[k][0] == 0 && in[k][1] == 0 && in[k][2] == 0) continue;
            px[k] = cv::Vec3b(static_cast<uchar>(255 - px[k][0]), static_cast<uchar>(255 - px[k][1]),
                              static_cast<uchar>(255 - px[k][2]));
        }
    }
    return out;
}
