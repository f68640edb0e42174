#include "algo/foundation/map_reader_ros.h"

#include "algo/foundation/cv_utils.h"

#include <Eigen/Core>

#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <iostream>

YQ_ALGO_BEGIN

namespace {

// The image as one-channel grey, or empty with a message when it cannot be read.
cv::Mat readGrey(std::string const& path)
{
    cv::Mat colour = imreadSafe(path, cv::IMREAD_COLOR);
    if (colour.empty()) {
        std::cout << "Cannot read image: " << path << std::endl;
        return cv::Mat();
    }
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

template <typename Rows>
Rows flippedRows(std::string const& path)
{
    Rows rows;
    cv::Mat const grey = readGrey(path);
    if (grey.empty()) {
        return rows;
    }
    rows.resize(grey.rows);
    for (int r = 0; r < grey.rows; ++r) {
        auto& out = rows[grey.rows - 1 - r];
        out.resize(grey.cols);
        for (int c = 0; c < grey.cols; ++c) {
            out[c] = grey.at<uint8_t>(r, c);
        }
    }
    return rows;
}

bool isNumber(cv::FileNode const& node)
{
    return node.isInt() || node.isReal();
}

}  // namespace

bool MapReaderRos::readYaml(std::string const& yaml_path)
{
    std::string imageName;
    std::vector<double> originValues;
    try {
        cv::FileStorage fs;
        if (!openYamlStorage(yaml_path, fs)) {
            std::cout << "map failed. Cannot find: " << yaml_path << std::endl;
            return false;
        }
        cv::FileNode const image = fs["image"];
        if (!image.empty() && !image.isNone()) {
            if (!image.isString()) {
                std::cout << "map failed. \"image\" is not a text in " << yaml_path << std::endl;
                return false;
            }
            imageName = static_cast<std::string>(image);
        }
        cv::FileNode const res = fs["resolution"];
        double resolutionValue = 0.0;
        if (!res.empty() && !res.isNone()) {
            if (!isNumber(res)) {
                std::cout << "map failed. \"resolution\" is not a number in " << yaml_path << std::endl;
                return false;
            }
            resolutionValue = static_cast<double>(res);
        }
        cv::FileNode const org = fs["origin"];
        if (org.isSeq()) {
            for (auto it = org.begin(); it != org.end(); ++it) {
                if (!isNumber(*it)) {
                    std::cout << "map failed. \"origin\" holds a value that is not a number in " << yaml_path
                              << std::endl;
                    return false;
                }
                originValues.push_back(static_cast<double>(*it));
            }
        }
        if (originValues.size() < 2) {
            std::cout << "map failed. \"origin\" needs two numbers in " << yaml_path << std::endl;
            return false;
        }
        resolution = resolutionValue;
    } catch (cv::Exception const& e) {
        std::cout << "map failed. Cannot parse: " << yaml_path << ": " << e.what() << std::endl;
        return false;
    }

    std::size_t const slash = yaml_path.rfind('/');
    std::string const folder = slash == std::string::npos ? std::string() : yaml_path.substr(0, slash + 1);
    std::string const imagePath = folder + imageName;
    cv::Mat const colour = imreadSafe(imagePath, cv::IMREAD_COLOR);
    if (colour.empty()) {
        std::cout << "Read map failed. Cannot find image: " << imagePath << std::endl;
        return false;
    }
    width = colour.cols;
    height = colour.rows;
    cells.assign(height, std::vector<double>(width, 0.0));
    origin = point<double>(originValues[0], originValues[1]);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    for (int r = 0; r < height; ++r) {
        auto& row = cells[height - 1 - r];
        for (int c = 0; c < width; ++c) {
            int const v = static_cast<int>(grey.at<uint8_t>(r, c)) - 1;
            row[c] = v < 0 ? -1.0 : v / 100.0;
        }
    }
    return true;
}

Eigen::MatrixXd readImageToEigenMat(std::string const& path)
{
    cv::Mat const grey = readGrey(path);
    Eigen::MatrixXd m(grey.rows, grey.cols);
    for (int r = 0; r < grey.rows; ++r) {
        for (int c = 0; c < grey.cols; ++c) {
            m(grey.rows - 1 - r, c) = grey.at<uint8_t>(r, c);
        }
    }
    return m;
}

std::vector<std::vector<uint8_t>> readImageToVectorCompact(std::string const& path)
{
    return flippedRows<std::vector<std::vector<uint8_t>>>(path);
}

std::vector<std::vector<double>> readImageToVector(std::string const& path)
{
    return flippedRows<std::vector<std::vector<double>>>(path);
}

YQ_ALGO_END
