#pragma once
// The descriptor matcher library of the matching tool: six ways of pairing two descriptor matrices
// (XfeatMatcher), the conversions from the inference library's tensors to matrices and points, and the
// geometric filters that remove wrong pairs (neighbourhood vote, displacement filter, homography).
// No state beyond a matcher's settings; no locks. match() normalises private copies of its matrices, so
// the caller's descriptors stay as they were and calls may share matrices.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "neurorun/neurorun.h"

namespace XFEAT_API {

enum MatchMethod : int {
    MUTUAL_NN = 0,
    MUTUAL_NN_RATIO = 1,
    ONE_WAY_NN = 2,
    ONE_WAY_NN_RATIO = 3,
    KNN_CROSS = 4,
    OPENCV_BF = 5,
};

enum DescriptorStorage : int {
    AUTO = 0,
    NCHW = 1,
    ROW_MAJOR = 2,
};

struct MatcherConfig {
    MatchMethod method = ONE_WAY_NN;
    float similarityThreshold = 0.8195f;  // a pair passes only when its similarity is strictly greater
    float ratioThreshold = 0.9f;          // Lowe ratio of the ratio methods
    bool normalize = true;                // scale every descriptor row to unit length first
    bool verbose = false;
};

class XfeatMatcher {
public:
    XfeatMatcher() = default;
    explicit XfeatMatcher(MatcherConfig const& config) : config_(config) {}

    void setMethod(MatchMethod method) { config_.method = method; }
    void setSimilarityThreshold(float threshold) { config_.similarityThreshold = threshold; }
    void setRatioThreshold(float ratio) { config_.ratioThreshold = ratio; }
    void setVerbose(bool verbose) { config_.verbose = verbose; }
    void setDescriptorStorage(DescriptorStorage storage) { descriptorStorage_ = storage; }
    void setDescriptorDim(int dim) { descriptorDim_ = dim; }
    // Replaces the five settings; storage and width stay.
    void setConfig(MatcherConfig const& config) { config_ = config; }

    // "双向最近邻" ... for the six methods, "未知方法" for any other value.
    static std::string getMethodName(MatchMethod method);

    // Pairs the rows of two CV_32F matrices by the configured method; queryIdx is the row in desc1,
    // trainIdx the row in desc2. Returns the number of matches; 0 with `matches` emptied for an empty
    // matrix or an unknown method. Matrices of different widths raise cv::Exception.
    int match(cv::Mat const& desc1, cv::Mat const& desc2, std::vector<cv::DMatch>& matches) const;
    // The same on two descriptor tensors, converted by the storage and width set here (AUTO tries NCHW,
    // then row-major when that gives no match). A tensor that cannot be converted gives 0.
    int match(ShadowTensor const& desc1, ShadowTensor const& desc2, std::vector<cv::DMatch>& matches) const;
    // The tensor match of the two records' descriptors.
    int match(Xfeat const& feat1, Xfeat const& feat2, std::vector<cv::DMatch>& matches) const;

    // The six methods; each empties `matches` first. Only match() checks its inputs.
    void matchMutualNN(cv::Mat const& desc1, cv::Mat const& desc2, std::vector<cv::DMatch>& matches) const;
    void matchMutualNNRatio(cv::Mat const& desc1, cv::Mat const& desc2, std::vector<cv::DMatch>& matches) const;
    void matchOneWayNN(cv::Mat const& desc1, cv::Mat const& desc2, std::vector<cv::DMatch>& matches) const;
    void matchOneWayNNRatio(cv::Mat const& desc1, cv::Mat const& desc2, std::vector<cv::DMatch>& matches) const;
    void matchKNNCrossCheck(cv::Mat const& desc1, cv::Mat const& desc2, std::vector<cv::DMatch>& matches) const;
    void matchOpenCVBF(cv::Mat const& desc1, cv::Mat const& desc2, std::vector<cv::DMatch>& matches) const;

private:
    MatcherConfig config_;
    DescriptorStorage descriptorStorage_ = AUTO;
    int descriptorDim_ = 0;
};

// A descriptor matrix from a tensor: ROW_MAJOR reads `data` as rows of descDim values (c when descDim
// is 0 or less); any other storage reads NCHW, one row of c values per position (n, y, x). Empty when
// the tensor has no data, an extent of 0 or less, a value count that is no multiple of the width
// (row-major), or fewer values than its extents claim (NCHW; said on standard error).
cv::Mat shadowTensorToDescriptorMat(ShadowTensor const& tensor, DescriptorStorage storage, int descDim);
cv::Mat shadowTensorToDescriptorMat(ShadowTensor const& tensor);

// Points (x, y) of a key-point tensor (c = 2). False with `points` empty for no data, c other than 2,
// an extent of 0 or less, or fewer values than the extents claim (said on standard error).
bool shadowTensorToKeypoints(ShadowTensor const& tensor, std::vector<cv::Point2f>& points);

struct MatchFilterConfig {
    bool enableGeometricFilter = true;
    float consistencyRatio = 0.5f;
    bool validatePoints = true;
    bool computeHomography = true;
    double ransacReprojThreshold = 3.0;
    int maxIters = 2000;
    double confidence = 0.999;
    int rngSeed = 0;
};

struct MatchFilterResult {
    std::vector<cv::DMatch> rawMatches;
    std::vector<cv::DMatch> filteredMatches;
    std::vector<cv::Point2f> points1;
    std::vector<cv::Point2f> points2;
    std::vector<cv::Point2f> validPoints1;
    std::vector<cv::Point2f> validPoints2;
    cv::Mat homography;
    cv::Mat inlierMask;
    // Raw matches left out because their descriptor row has no key point in its record.
    int skippedWithoutKeypoint = 0;
};

// Neighbourhood vote: keeps a match when at least K x consistencyRatio of its K = 8 nearest matches
// (in the first image) move alike (length ratio in (0.5, 2), angle under 30 degrees). Nine matches or
// fewer pass unchanged. Returns the number kept in `out`. Matches must index into the point lists.
int filterGeometricallyConsistentMatches(std::vector<cv::Point2f> const& keypoints1,
                                         std::vector<cv::Point2f> const& keypoints2,
                                         std::vector<cv::DMatch> const& matches, std::vector<cv::DMatch>& out,
                                         float consistencyRatio, bool verbose);

// Displacement filter: keeps the usable pairs (finite, non-negative coordinates) whose displacement is at
// most median + 3 x 1.4826 x MAD. Returns 0 when at least 10 pairs remain, -1 otherwise.
int validateMatchedPoints(std::vector<cv::Point2f> const& points1, std::vector<cv::Point2f> const& points2,
                          std::vector<cv::Point2f>& valid1, std::vector<cv::Point2f>& valid2, bool verbose);

// Key points, match, vote, displacement filter and homography from two feature records. Returns the
// number of filtered matches; 0 for unusable key-point tensors or no match.
int matchAndFilter(Xfeat const& feat1, Xfeat const& feat2, MatcherConfig const& matcherConfig,
                   MatchFilterConfig const& filterConfig, MatchFilterResult& result, bool verbose);

}  // namespace XFEAT_API
