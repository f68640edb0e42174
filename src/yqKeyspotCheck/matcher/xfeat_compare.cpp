// The descriptor matcher: six matching methods on descriptor matrices, tensor conversions, and the
// geometric filters.
#include "yqKeyspotCheck/matcher/xfeat_compare.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>

namespace XFEAT_API {

namespace {

// Start value of the best and second-best searches of the ratio methods.
constexpr float kMatcherStartValue = -1e10f;

// Scales each row of `mat` to unit length in place; rows of norm 1e-6 or less stay.
void matcherNormalizeRows(cv::Mat& mat) {
    // mat.row gives a view on the same memory, so scaling row changes mat itself. A row (3, 4) has
    // norm 5 and becomes (0.6, 0.8). The lower limit keeps an all-zero row from being divided by
    // zero.
    for (int r = 0; r < mat.rows; ++r) {
        cv::Mat row = mat.row(r);
        float const n = static_cast<float>(std::sqrt(row.dot(row)));
        if (n > 1e-6f) {
            row *= 1.0f / n;
        }
    }
}

// Computes desc1 times desc2 transposed, so entry (i, j) is the dot product of row i of desc1 and
// row j of desc2. It is the cosine similarity only for rows of unit length. Both inputs must have
// the same width and a floating-point type, or OpenCV throws.
cv::Mat matcherSimilarity(cv::Mat const& desc1, cv::Mat const& desc2) {
    cv::Mat s;
    cv::gemm(desc1, desc2, 1.0, cv::noArray(), 0.0, s, cv::GEMM_2_T);
    return s;
}

// Best, second best and index of each row (byRows) or column of `s`: strictly greater values win.
struct MatcherBestTwo {
    // With no value above the start value, index stays -1 and best stays at -1e10. A column or row
    // with a single entry leaves second at -1e10, which matcherRatioPasses accepts.
    float best = kMatcherStartValue;
    float second = kMatcherStartValue;
    int index = -1;
};

// Finds both values in one pass per row or column. For 0.5, 0.9, 0.7 it ends with best 0.9 at
// index 1 and second 0.7.
std::vector<MatcherBestTwo> matcherBestTwo(cv::Mat const& s, bool byRows) {
    int const count = byRows ? s.rows : s.cols;
    int const other = byRows ? s.cols : s.rows;
    std::vector<MatcherBestTwo> out(count);
    for (int a = 0; a < count; ++a) {
        MatcherBestTwo& b = out[a];
        for (int k = 0; k < other; ++k) {
            float const v = byRows ? s.at<float>(a, k) : s.at<float>(k, a);
            if (v > b.best) {
                // The old best must move down before it is overwritten, or the runner-up would be
                // lost whenever a better value arrives.
                b.second = b.best;
                b.best = v;
                b.index = k;
            } else if (v > b.second) {
                // A value equal to best also lands here. Two equal top values therefore give best
                // == second, a ratio of 1, which a ratio threshold below 1 rejects as ambiguous.
                b.second = v;
            }
        }
    }
    return out;
}

// Best value and index of each row or column, starting from the first entry (lowest index wins ties).
std::vector<int> matcherArgMax(cv::Mat const& s, bool byRows) {
    int const count = byRows ? s.rows : s.cols;
    int const other = byRows ? s.cols : s.rows;
    std::vector<int> out(count, -1);
    // With nothing to compare against, the entries stay -1, which callers must test before using
    // them as an index.
    for (int a = 0; a < count && other > 0; ++a) {
        int index = 0;
        float best = byRows ? s.at<float>(a, 0) : s.at<float>(0, a);
        for (int k = 1; k < other; ++k) {
            float const v = byRows ? s.at<float>(a, k) : s.at<float>(k, a);
            if (v > best) {
                best = v;
                index = k;
            }
        }
        out[a] = index;
    }
    return out;
}

bool matcherRatioPasses(MatcherBestTwo const& b, float ratioThreshold) {
    return b.second < 1e-6f || b.best / b.second > 1.0f / ratioThreshold;
}

void printDescriptorStats(cv::Mat const& mat, std::string const& label, bool verbose) {
    if (!verbose || mat.empty()) {
        return;
    }
    // The two start values are chosen so that the first row replaces the minimum, while 0 is a
    // sound floor for the maximum since norms are not negative. The sum is a double to limit
    // rounding over many rows.
    float smallest = std::numeric_limits<float>::max();
    float largest = 0.0f;
    double sum = 0.0;
    for (int r = 0; r < mat.rows; ++r) {
        cv::Mat row = mat.row(r);
        float const n = static_cast<float>(std::sqrt(row.dot(row)));
        smallest = std::min(smallest, n);
        largest = std::max(largest, n);
        sum += n;
    }
    float const avg = static_cast<float>(sum / mat.rows);
    std::cout << "[DescriptorStats] " << label << " rows=" << mat.rows << " cols=" << mat.cols
              << " norm(min/avg/max)=" << smallest << "/" << avg << "/" << largest << std::endl;
}

// Values an NCHW tensor's extents claim (b·c·h·w), in 64 bits so large extents cannot wrap.
long long matcherClaimedValues(ShadowTensor const& t) { return static_cast<long long>(t.b) * t.c * t.h * t.w; }

}  // namespace

std::string XfeatMatcher::getMethodName(MatchMethod method) {
    switch (method) {
        case MUTUAL_NN:
            return "双向最近邻";
        case MUTUAL_NN_RATIO:
            return "双向最近邻 + Lowe比率测试";
        case ONE_WAY_NN:
            return "单向最近邻";
        case ONE_WAY_NN_RATIO:
            return "单向最近邻 + Lowe比率测试";
        case KNN_CROSS:
            return "KNN + Lowe比率测试";
        case OPENCV_BF:
            return "OpenCV BFMatcher + 交叉检查";
    }
    // Reached only by a value outside the listed methods, for example an integer cast to
    // MatchMethod.
    return "未知方法";
}

// Returns the number of matches and replaces whatever matches held before. queryIdx is a row of
// desc1 and trainIdx a row of desc2. Empty input counts as no matches, not as an error, and is
// reported only when verbose.
int XfeatMatcher::match(cv::Mat const& desc1, cv::Mat const& desc2, std::vector<cv::DMatch>& matches) const {
    if (desc1.empty() || desc2.empty()) {
        if (config_.verbose) {
            std::cerr << "错误：输入描述符为空" << std::endl;
        }
        matches.clear();
        return 0;
    }
    if (config_.verbose) {
        std::cout << "特征匹配 - 方法: " << getMethodName(config_.method) << std::endl;
        // Sizes as "[columns x rows]".
        std::cout << "  描述符维度: " << cv::Size(desc1.cols, desc1.rows) << " vs " << cv::Size(desc2.cols, desc2.rows)
                  << std::endl;
        std::cout << "  相似度阈值: " << config_.similarityThreshold << std::endl;
        std::cout << "  Lowe比率: " << config_.ratioThreshold << std::endl;
    }
    // Private copies: the caller's descriptors are not rescaled.
    cv::Mat d1 = desc1;
    // These assignments share the caller's pixels, which is harmless as long as the methods only
    // read. The clones below are made just when normalisation is going to write.
    cv::Mat d2 = desc2;
    if (config_.normalize) {
        d1 = desc1.clone();
        d2 = desc2.clone();
        matcherNormalizeRows(d1);
        matcherNormalizeRows(d2);
    }
    switch (config_.method) {
        case MUTUAL_NN:
            matchMutualNN(d1, d2, matches);
            break;
        case MUTUAL_NN_RATIO:
            matchMutualNNRatio(d1, d2, matches);
            break;
        case ONE_WAY_NN:
            matchOneWayNN(d1, d2, matches);
            break;
        case ONE_WAY_NN_RATIO:
            matchOneWayNNRatio(d1, d2, matches);
            break;
        case KNN_CROSS:
            matchKNNCrossCheck(d1, d2, matches);
            break;
        case OPENCV_BF:
            matchOpenCVBF(d1, d2, matches);
            break;
        default:
            if (config_.verbose) {
                std::cerr << "未知的匹配方法" << std::endl;
            }
            matches.clear();
            return 0;
    }
    if (config_.verbose) {
        std::cout << "  匹配结果: " << matches.size() << " 个匹配点" << std::endl;
    }
    return static_cast<int>(matches.size());
}

// Keeps a pair only if each side is the other's best. If row 0 prefers column 2 but column 2
// prefers row 5, row 0 gets no match. As a result each index occurs at most once on either side.
void XfeatMatcher::matchMutualNN(cv::Mat const& desc1, cv::Mat const& desc2, std::vector<cv::DMatch>& matches) const {
    matches.clear();
    cv::Mat const s = matcherSimilarity(desc1, desc2);
    std::vector<int> const rowBest = matcherArgMax(s, true);
    std::vector<int> const colBest = matcherArgMax(s, false);
    for (int i = 0; i < s.rows; ++i) {
        int const j = rowBest[i];
        if (j >= 0 && j < s.cols && colBest[j] == i && s.at<float>(i, j) > config_.similarityThreshold) {
            // DMatch sorts smaller distances first, so the similarity is turned round: 0.9 is
            // stored as 0.1.
            matches.emplace_back(i, j, 1.0f - s.at<float>(i, j));
        }
    }
}

// The column search supplies only the index for the mutual check; the ratio test looks at the row
// side alone, that is, at the rival partners in desc2 of one desc1 row.
void XfeatMatcher::matchMutualNNRatio(cv::Mat const& desc1, cv::Mat const& desc2,
                                      std::vector<cv::DMatch>& matches) const {
    matches.clear();
    cv::Mat const s = matcherSimilarity(desc1, desc2);
    std::vector<MatcherBestTwo> const rows = matcherBestTwo(s, true);
    std::vector<MatcherBestTwo> const cols = matcherBestTwo(s, false);
    for (int i = 0; i < s.rows; ++i) {
        MatcherBestTwo const& b = rows[i];
        if (b.index >= 0 && cols[b.index].index == i && b.best > config_.similarityThreshold &&
            matcherRatioPasses(b, config_.ratioThreshold)) {
            matches.emplace_back(i, b.index, 1.0f - b.best);
        }
    }
}

// There is no check from the other side, so several rows of desc1 may be matched to the same row
// of desc2. A row without any usable value has best -1e10 and drops out at any threshold above
// that, before its index -1 could be stored.
void XfeatMatcher::matchOneWayNN(cv::Mat const& desc1, cv::Mat const& desc2, std::vector<cv::DMatch>& matches) const {
    matches.clear();
    cv::Mat const s = matcherSimilarity(desc1, desc2);
    std::vector<MatcherBestTwo> const rows = matcherBestTwo(s, true);
    for (int i = 0; i < s.rows; ++i) {
        if (rows[i].best > config_.similarityThreshold) {
            matches.emplace_back(i, rows[i].index, 1.0f - rows[i].best);
        }
    }
}

// Same one-sided search with the ratio test added; rows may still share a partner in desc2.
void XfeatMatcher::matchOneWayNNRatio(cv::Mat const& desc1, cv::Mat const& desc2,
                                      std::vector<cv::DMatch>& matches) const {
    matches.clear();
    cv::Mat const s = matcherSimilarity(desc1, desc2);
    std::vector<MatcherBestTwo> const rows = matcherBestTwo(s, true);
    for (int i = 0; i < s.rows; ++i) {
        MatcherBestTwo const& b = rows[i];
        if (b.best > config_.similarityThreshold && matcherRatioPasses(b, config_.ratioThreshold)) {
            matches.emplace_back(i, b.index, 1.0f - b.best);
        }
    }
}

void XfeatMatcher::matchKNNCrossCheck(cv::Mat const& desc1, cv::Mat const& desc2,
                                      std::vector<cv::DMatch>& matches) const {
    matches.clear();
    // The false argument switches off BFMatcher's own cross check, which cannot be combined with
    // asking for two neighbours per row.
    cv::BFMatcher bf(cv::NORM_L2, false);
    std::vector<std::vector<cv::DMatch>> knn;
    bf.knnMatch(desc1, desc2, knn, 2);
    for (auto const& list : knn) {
        // When desc2 has only one row each list has one entry, so this method yields no matches at
        // all. The similarity-based ratio methods accept that case.
        if (list.size() < 2) {
            continue;
        }
        cv::DMatch const& best = list[0];
        // For unit vectors the squared distance is 2 - 2 * cosine, so this recovers the cosine: a
        // distance of 0.5 gives 0.875. Without normalised rows the value is no cosine, and the
        // threshold changes its meaning.
        float const similarity = 1.0f - 0.5f * best.distance * best.distance;
        // Here the ratio is applied to distances, where smaller is better: with 0.8, a best of 0.5
        // against a second of 0.7 passes because 0.5 is below 0.56. The stored distance is the
        // Euclidean one, not 1 - similarity as in the methods above.
        if (best.distance < config_.ratioThreshold * list[1].distance && similarity > config_.similarityThreshold) {
            matches.push_back(best);
        }
    }
}

void XfeatMatcher::matchOpenCVBF(cv::Mat const& desc1, cv::Mat const& desc2, std::vector<cv::DMatch>& matches) const {
    matches.clear();
    // With true BFMatcher returns only pairs that are nearest neighbours of each other, so raw can
    // be shorter than desc1.
    cv::BFMatcher bf(cv::NORM_L2, true);
    std::vector<cv::DMatch> raw;
    bf.match(desc1, desc2, raw);
    for (cv::DMatch const& m : raw) {
        // The same conversion from unit-vector distance to cosine as in matchKNNCrossCheck. A
        // threshold of 0.8 admits distances below about 0.632, the square root of 0.4. The match
        // keeps its Euclidean distance.
        if (1.0f - 0.5f * m.distance * m.distance > config_.similarityThreshold) {
            matches.push_back(m);
        }
    }
    if (config_.verbose) {
        std::cout << "  原始匹配: " << raw.size() << ", 过滤后: " << matches.size() << std::endl;
    }
}

// Gives one descriptor per row in a matrix that owns its data. An empty matrix means the tensor
// could not be read that way, and callers must test for it. descDim is used for ROW_MAJOR only; in
// the planar layout the width is the channel extent.
cv::Mat shadowTensorToDescriptorMat(ShadowTensor const& tensor, DescriptorStorage storage, int descDim) {
    if (tensor.data.empty() || tensor.c <= 0 || tensor.h <= 0 || tensor.w <= 0 || tensor.b <= 0) {
        return {};
    }
    if (storage == ROW_MAJOR) {
        // In this layout the extents need only be positive; the number of rows comes from the data
        // length. 640 values at width 64 make 10 rows.
        int const d = descDim > 0 ? descDim : tensor.c;
        // The count is held in an int below, and a larger size would wrap in the cast.
        if (tensor.data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
            return {};
        }
        int const n = static_cast<int>(tensor.data.size());
        // A remainder shows that the width does not fit the data: 130 values at width 64 leave 2
        // over, and the tensor is refused rather than cut.
        if (n % d != 0) {
            return {};
        }
        cv::Mat out(n / d, d, CV_32F);
        std::copy(tensor.data.begin(), tensor.data.end(), out.ptr<float>(0));
        return out;
    }
    // A tensor shorter than its extents is refused whole, instead of failing half way through.
    long long const claimed = matcherClaimedValues(tensor);
    if (claimed > static_cast<long long>(tensor.data.size())) {
        std::cerr << "descriptor tensor holds " << tensor.data.size() << " values, its extents need " << claimed
                  << std::endl;
        return {};
    }
    int const c = tensor.c;
    int const h = tensor.h;
    int const w = tensor.w;
    // Every spatial position of every batch entry becomes one row, with the channels as its
    // columns.
    cv::Mat out(tensor.b * h * w, c, CV_32F);
    for (int n = 0; n < tensor.b; ++n) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float* row = out.ptr<float>((n * h + y) * w + x);
                for (int ch = 0; ch < c; ++ch) {
                    // Channels lie in separate planes, so the values of one descriptor are h * w
                    // apart. With h = 2 and w = 3, channel 5 at y = 1, x = 2 of the first batch
                    // entry is data[(5 * 2 + 1) * 3 + 2] = data[35] and goes to row 5. The size_t
                    // cast makes the whole index 64-bit on 64-bit platforms.
                    row[ch] = tensor.data[((static_cast<size_t>(n) * c + ch) * h + y) * w + x];
                }
            }
        }
    }
    return out;
}

cv::Mat shadowTensorToDescriptorMat(ShadowTensor const& tensor) { return shadowTensorToDescriptorMat(tensor, NCHW, 0); }

// Expects two channels, the first plane holding x and the second y. Points come out in the order
// batch, y, x, the same as the rows of the NCHW descriptor conversion, so point k belongs to
// descriptor row k. On failure points is left empty.
bool shadowTensorToKeypoints(ShadowTensor const& tensor, std::vector<cv::Point2f>& points) {
    points.clear();
    if (tensor.data.empty() || tensor.c != 2 || tensor.h <= 0 || tensor.w <= 0 || tensor.b <= 0) {
        return false;
    }
    long long const claimed = matcherClaimedValues(tensor);
    if (claimed > static_cast<long long>(tensor.data.size())) {
        std::cerr << "key-point tensor holds " << tensor.data.size() << " values, its extents need " << claimed
                  << std::endl;
        return false;
    }
    int const h = tensor.h;
    int const w = tensor.w;
    points.reserve(static_cast<size_t>(h) * tensor.b * w);
    for (int n = 0; n < tensor.b; ++n) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                size_t const plane = static_cast<size_t>(h) * w;
                // base is the place of x, and y lies one plane further on. For h = 1 and w = 4,
                // the third point of the first batch entry reads data[2] and data[6].
                size_t const base = static_cast<size_t>(n) * 2 * plane + static_cast<size_t>(y) * w + x;
                points.emplace_back(tensor.data[base], tensor.data[base + plane]);
            }
        }
    }
    return true;
}

// With a fixed storage the tensors are read once in that layout. With AUTO the planar reading is
// tried first, and the row-major one follows if the first could not be built or gave no match.
int XfeatMatcher::match(ShadowTensor const& desc1, ShadowTensor const& desc2, std::vector<cv::DMatch>& matches) const {
    bool const verbose = config_.verbose;
    // Shared exit for tensors that cannot be converted; matches must be cleared here because the
    // matrix overload, which normally does it, is not reached.
    auto const refuse = [&]() {
        if (verbose) {
            std::cerr << "错误：输入描述符为空" << std::endl;
        }
        matches.clear();
        return 0;
    };
    if (descriptorStorage_ != AUTO) {
        cv::Mat const m1 = shadowTensorToDescriptorMat(desc1, descriptorStorage_, descriptorDim_);
        cv::Mat const m2 = shadowTensorToDescriptorMat(desc2, descriptorStorage_, descriptorDim_);
        if (m1.empty() || m2.empty()) {
            return refuse();
        }
        printDescriptorStats(m1, "desc1", verbose);
        printDescriptorStats(m2, "desc2", verbose);
        return match(m1, m2, matches);
    }
    cv::Mat const n1 = shadowTensorToDescriptorMat(desc1, NCHW, descriptorDim_);
    cv::Mat const n2 = shadowTensorToDescriptorMat(desc2, NCHW, descriptorDim_);
    if (!n1.empty() && !n2.empty()) {
        printDescriptorStats(n1, "desc1(NCHW)", verbose);
        printDescriptorStats(n2, "desc2(NCHW)", verbose);
        int const count = match(n1, n2, matches);
        // No match is taken as a sign that the layout was the wrong one. Two truly unrelated
        // tensors therefore pay for a second matching run. When h and w are both 1 the two layouts
        // are identical, so the second run repeats the first.
        if (count > 0) {
            return count;
        }
    }
    // The width from desc1 is used for both tensors, so the two matrices have equal widths, as the
    // similarity product requires. A desc2 that does not divide by it is refused.
    int const d = descriptorDim_ > 0 ? descriptorDim_ : desc1.c;
    cv::Mat const r1 = shadowTensorToDescriptorMat(desc1, ROW_MAJOR, d);
    cv::Mat const r2 = shadowTensorToDescriptorMat(desc2, ROW_MAJOR, d);
    if (r1.empty() || r2.empty()) {
        return refuse();
    }
    printDescriptorStats(r1, "desc1(ROW_MAJOR)", verbose);
    printDescriptorStats(r2, "desc2(ROW_MAJOR)", verbose);
    return match(r1, r2, matches);
}

int XfeatMatcher::match(Xfeat const& feat1, Xfeat const& feat2, std::vector<cv::DMatch>& matches) const {
    return match(feat1.descriptors, feat2.descriptors, matches);
}

// Keeps a match if enough of its nearest neighbours in the first picture moved in a similar way in
// the second. The matches must hold valid indices into both point lists, since they are not
// checked here. out must be a different vector from matches, as it is cleared first. The cost
// grows with the square of the number of matches.
int filterGeometricallyConsistentMatches(std::vector<cv::Point2f> const& keypoints1,
                                         std::vector<cv::Point2f> const& keypoints2,
                                         std::vector<cv::DMatch> const& matches, std::vector<cv::DMatch>& out,
                                         float consistencyRatio, bool verbose) {
    out.clear();
    int const n = static_cast<int>(matches.size());
    // With 9 matches or fewer the neighbourhood would be the whole set, so the matches pass
    // through unfiltered.
    if (n <= 9) {
        out = matches;
        return n;
    }
    // n is at least 10 here, so k is always 8.
    int const k = std::min(n - 1, 8);
    float const angleLimit = 0.5235988f;
    if (verbose) {
        std::cout << "\n=== 几何一致性过滤 ===" << std::endl;
        std::cout << "输入匹配数: " << n << std::endl;
        std::cout << "邻居数K: " << k << std::endl;
        std::cout << "角度阈值: " << 30 << "°" << std::endl;
        std::cout << "一致性比率: " << consistencyRatio << std::endl;
    }
    auto const length = [](cv::Point2f const& v) {
        return static_cast<float>(std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y));
    };
    std::vector<int> votes(n, 0);
    std::vector<std::pair<float, int>> neighbours;
    neighbours.reserve(n);
    for (int i = 0; i < n; ++i) {
        cv::Point2f const p1 = keypoints1[matches[i].queryIdx];
        cv::Point2f const p2 = keypoints2[matches[i].trainIdx];
        neighbours.clear();
        for (int j = 0; j < n; ++j) {
            if (j != i) {
                neighbours.emplace_back(length(keypoints1[matches[j].queryIdx] - p1), j);
            }
        }
        // Only the k nearest need to be in order, which spares sorting the whole list for each
        // match. The ranking uses distances in the first picture alone.
        std::partial_sort(neighbours.begin(), neighbours.begin() + k, neighbours.end(),
                          [](auto const& a, auto const& b) { return a.first < b.first; });
        for (int m = 0; m < k; ++m) {
            int const j = neighbours[m].second;
            cv::Point2f const u1 = keypoints1[matches[j].queryIdx] - p1;
            cv::Point2f const u2 = keypoints2[matches[j].trainIdx] - p2;
            float const l1 = length(u1);
            float const l2 = length(u2);
            // Coinciding points have no direction and would divide by zero. Such a neighbour gives
            // no vote but still counts among the k, so it makes the match slightly harder to keep.
            if (l1 < 1e-6f || l2 < 1e-6f) {
                continue;
            }
            // Rounding can push the cosine of parallel vectors just past 1, where acos returns NaN
            // and the vote would be lost; the clamp prevents that.
            float const cosTheta = std::clamp((u2.x / l2) * (u1.x / l1) + (u2.y / l2) * (u1.y / l1), -1.0f, 1.0f);
            float const theta = std::acos(cosTheta);
            float const s = l2 / l1;
            // A neighbour votes when its offset changes length by less than a factor of 2 and
            // turns by less than 30 degrees. The offsets (10, 0) and (12, 3) have a ratio of 1.24
            // and an angle of 14 degrees, so they count.
            if (s > 0.5f && s < 2.0f && theta < angleLimit) {
                ++votes[i];
            }
        }
    }
    // The cast cuts the fraction off: a ratio of 0.5 asks for 4 votes of 8, and 0.3 gives 2.4 and
    // asks for 2. A ratio below 0.125 gives 0 and keeps everything.
    int const threshold = static_cast<int>(static_cast<float>(k) * consistencyRatio);
    for (int i = 0; i < n; ++i) {
        if (votes[i] >= threshold) {
            out.push_back(matches[i]);
        }
    }
    int const kept = static_cast<int>(out.size());
    if (verbose) {
        int const dropped = n - kept;
        long long sum = 0;
        for (int v : votes) {
            sum += v;
        }
        std::cout << "✅ 保留匹配数: " << kept << std::endl;
        std::cout << "❌ 过滤匹配数: " << dropped << " (" << static_cast<float>(dropped) * 100.0f / static_cast<float>(n)
                  << "%)" << std::endl;
        std::cout << "投票统计: min=" << *std::min_element(votes.begin(), votes.end())
                  << ", max=" << *std::max_element(votes.begin(), votes.end())
                  << ", avg=" << static_cast<float>(sum) / static_cast<float>(n) << ", threshold=" << threshold
                  << std::endl;
        std::cout << "======================\n" << std::endl;
    }
    return kept;
}

// Drops unusable points, then pairs whose displacement is far above the typical one. Returns 0
// when at least 10 pairs remain and -1 otherwise. The output vectors must not be the input
// vectors, as they are cleared before the inputs are read.
int validateMatchedPoints(std::vector<cv::Point2f> const& points1, std::vector<cv::Point2f> const& points2,
                          std::vector<cv::Point2f>& valid1, std::vector<cv::Point2f>& valid2, bool verbose) {
    valid1.clear();
    valid2.clear();
    auto const usable = [](cv::Point2f const& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= 0.0f && p.y >= 0.0f;
    };
    size_t const pairs = std::min(points1.size(), points2.size());
    // Marks a pair as unusable with -1, which no real displacement can take; the last loop relies
    // on the sign to skip such pairs. If the lists differ in length, the surplus points are
    // ignored.
    std::vector<float> displacement(pairs, -1.0f);
    std::vector<float> sorted;
    for (size_t i = 0; i < pairs; ++i) {
        if (!usable(points1[i]) || !usable(points2[i])) {
            continue;
        }
        float const dx = points1[i].x - points2[i].x;
        float const dy = points1[i].y - points2[i].y;
        displacement[i] = static_cast<float>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
        sorted.push_back(displacement[i]);
    }
    if (sorted.empty()) {
        if (verbose) {
            std::cout << "警告：没有有效的匹配点" << std::endl;
        }
        return -1;
    }
    size_t const u = sorted.size();
    std::sort(sorted.begin(), sorted.end());
    // For an even count this is the upper of the two middle values, not their mean: with 4 entries
    // it is entry 2.
    float const median = sorted[u / 2];
    std::vector<float> deviations;
    deviations.reserve(u);
    for (float d : sorted) {
        deviations.push_back(std::fabs(d - median));
    }
    std::sort(deviations.begin(), deviations.end());
    float const mad = deviations[u / 2];
    // Displacements 2, 3, 3, 4 and 40 have median 3 and deviations 0, 0, 1, 1, 37, so mad is 1 and
    // the limit is 3 * 1.4826 + 3 = 7.45; only 40 is dropped. There is no lower limit, so
    // unusually small displacements stay.
    float const allowed = (mad * 3.0f) * 1.4826f + median;
    if (verbose) {
        std::cout << "📏 距离统计 - 中位数: " << median << ", MAD: " << mad << ", 最大允许: " << allowed << std::endl;
    }
    int removed = 0;
    for (size_t i = 0; i < pairs; ++i) {
        if (displacement[i] < 0.0f) {
            continue;
        }
        // Equality has to pass: when more than half the displacements are the same, mad is 0 and
        // the limit is the median itself.
        if (displacement[i] <= allowed) {
            valid1.push_back(points1[i]);
            valid2.push_back(points2[i]);
        } else {
            ++removed;
        }
    }
    if (verbose) {
        std::cout << "✂️  距离过滤移除了 " << removed << " 个异常匹配" << std::endl;
    }
    // The valid lists are not emptied in this case, so a caller that gets -1 may still find up to
    // 9 pairs in them.
    if (valid1.size() < 10) {
        if (verbose) {
            std::cout << "警告：有效匹配点数量不足（" << valid1.size() << "），无法计算单应性矩阵" << std::endl;
        }
        return -1;
    }
    return 0;
}

// Runs key-point conversion, matching, geometric filter, point validation and homography in this
// order, storing each stage in result. The return value is the number of matches after the
// geometric filter; it does not reflect validation or inliers. 0 also stands for unreadable key
// points or no raw match.
int matchAndFilter(Xfeat const& feat1, Xfeat const& feat2, MatcherConfig const& matcherConfig,
                   MatchFilterConfig const& filterConfig, MatchFilterResult& result, bool verbose) {
    // Clears everything from an earlier call, so stages that are not reached leave their fields at
    // the defaults.
    result = MatchFilterResult{};
    std::vector<cv::Point2f> kp1;
    std::vector<cv::Point2f> kp2;
    if (!shadowTensorToKeypoints(feat1.keyPoints, kp1) || !shadowTensorToKeypoints(feat2.keyPoints, kp2)) {
        return 0;
    }
    XfeatMatcher matcher(matcherConfig);
    matcher.setVerbose(verbose || matcherConfig.verbose);
    // These calls come after construction, so the layout is always detected and the width always
    // taken from the tensor here.
    matcher.setDescriptorStorage(AUTO);
    matcher.setDescriptorDim(0);
    if (matcher.match(feat1, feat2, result.rawMatches) <= 0) {
        return 0;
    }
    // A descriptor row without a key point (records whose tensors disagree) cannot be placed: such
    // matches are left out and counted rather than read past the point lists.
    std::vector<cv::DMatch> placed;
    placed.reserve(result.rawMatches.size());
    for (cv::DMatch const& m : result.rawMatches) {
        if (m.queryIdx >= 0 && m.queryIdx < static_cast<int>(kp1.size()) && m.trainIdx >= 0 &&
            m.trainIdx < static_cast<int>(kp2.size())) {
            placed.push_back(m);
        } else {
            ++result.skippedWithoutKeypoint;
        }
    }
    if (result.skippedWithoutKeypoint > 0) {
        std::cerr << "matchAndFilter: " << result.skippedWithoutKeypoint
                  << " matches skipped, their descriptor row has no key point" << std::endl;
    }
    if (filterConfig.enableGeometricFilter) {
        filterGeometricallyConsistentMatches(kp1, kp2, placed, result.filteredMatches, filterConfig.consistencyRatio,
                                             verbose);
    } else {
        result.filteredMatches = placed;
    }
    // The point lists stay parallel to filteredMatches: entry i of each belongs to match i. The
    // indexing is within range because only placed matches reach this loop.
    for (cv::DMatch const& m : result.filteredMatches) {
        result.points1.push_back(kp1[m.queryIdx]);
        result.points2.push_back(kp2[m.trainIdx]);
    }
    int const filtered = static_cast<int>(result.filteredMatches.size());
    if (filterConfig.validatePoints) {
        if (validateMatchedPoints(result.points1, result.points2, result.validPoints1, result.validPoints2, verbose) ==
            -1) {
            // Too few valid pairs ends the call without a homography, but the matches found so far
            // still count.
            return filtered;
        }
    } else {
        result.validPoints1 = result.points1;
        result.validPoints2 = result.points2;
    }
    // A homography needs at least 4 point pairs. The test matters when validation is off, since
    // validated lists already have 10 or more.
    if (filterConfig.computeHomography && result.validPoints1.size() >= 4) {
        // Sets the state of OpenCV's default random generator for the calling thread, so later
        // code on that thread drawing from it continues from this seed.
        cv::setRNGSeed(filterConfig.rngSeed);
        // The matrix maps points of the first picture to the second, and inlierMask has one entry
        // per valid pair, not per filtered match. It can come back empty when no model is found,
        // so callers must test it before use.
        result.homography = cv::findHomography(result.validPoints1, result.validPoints2, cv::USAC_MAGSAC,
                                               filterConfig.ransacReprojThreshold, result.inlierMask,
                                               filterConfig.maxIters, filterConfig.confidence);
    }
    return filtered;
}

}  // namespace XFEAT_API
