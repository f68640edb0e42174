#pragma once
// StarPlotter: draws the landmarks of a vision map ("stars") over the laser map's image and returns the
// result as a new image, the heat map. Every star becomes a soft disc of its class's colour whose radius
// grows with its height z, an outline circle of that radius and a 3-pixel dot at its centre; the plot
// then inverts every pixel that was not black in the map image.
//
// Star list text: a JSON array of star objects, an object whose member values are star objects (in key
// order), or null (no star). A star object has "crds" (at least three numbers x, y, z; metres), "class_"
// (text), "idx" and "classIdx" (integers); classIdx picks the colour by its rank among the classes of
// the list.
//
// Row rule: the mapping module puts a star at row rows - trunc((y - oy) / resolution), the world's y
// axis pointing up the image like the drive path drawn beside it; RowRule::FromTop gives the variant
// trunc((y - oy) / resolution) of the driver's older build.
//
// A star below the height offset gets radius 0 (no heat; its outline and dot are still drawn).
//
// Stateless apart from the colour table built once; any thread, any number of plots at once. Errors
// (invalid JSON, a star lacking a key or holding fewer than three coordinates, a value of the wrong
// type; each naming the star's position in the list) leave run() as exceptions; nothing is returned
// then.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

struct Star {
    float crds[3] = {0.0f, 0.0f, 0.0f};
    std::string class_;
    int idx = 0;
    int classIdx = 0;
    std::string jsonText;
};

class StarPlotter {
public:
    enum class RowRule { FromBottom, FromTop };

    explicit StarPlotter(RowRule rowRule = RowRule::FromBottom) : row_rule_(rowRule) {}
    virtual ~StarPlotter() = default;

    // A new image of `map`'s size and type with the stars of `stars` drawn; `map` is not changed.
    // origin: (origin x, origin y, angle; the angle is not used); resolution: metres per pixel; the radius
    // of a star is (z - heightOffset) * (1 + radiusMargin) / resolution pixels.
    std::shared_ptr<cv::Mat> run(cv::Mat const& map, std::string const& stars, cv::Vec3f const& origin,
                                 float resolution, float heightOffset, float radiusMargin) const;

    // The summed heat (three float channels, before it is written into the map's white pixels) that the
    // stars of `stars` leave on an image of `size`.
    cv::Mat heat(cv::Size size, std::string const& stars, cv::Vec3f const& origin, float resolution, float heightOffset,
                 float radiusMargin) const;

    // The stars of a star list text, in document order.
    static std::shared_ptr<std::vector<Star>> starPreprocess(std::string const& stars);
    // Colour (red, green, blue in 0..1) of each class number, by the rank of the class in the list.
    static std::shared_ptr<std::vector<std::pair<int, cv::Vec3f>>> getStarColors(std::vector<Star> const& stars);

private:
    std::shared_ptr<cv::Mat> plotWorker(cv::Mat const& map, std::vector<Star> stars,
                                        std::vector<std::pair<int, cv::Vec3f>> const& colours, cv::Vec3f const& origin,
                                        float resolution, float heightOffset, float radiusMargin) const;

    RowRule row_rule_;
};
