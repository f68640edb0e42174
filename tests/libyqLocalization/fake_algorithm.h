/*
 * Stands in for the localization algorithm: inputs handed to the adapter are recorded or counted
 * in public fields, and its queries are answered from other public fields that a test fills in
 * beforehand. The worker obtains this adapter and its time through the sources passed to its base
 * class, so a test sets the answers, moves the clock, lets the worker run and then reads the
 * records. The adapter's fields are plain data without locking, while the clock is atomic and
 * shared by all workers in the process.
 */
#pragma once
// A scripted algorithm adapter and a worker whose clock and members the tests reach, for driving the
// laser worker's cycle without any localization filter.

#include <atomic>
#include <memory>
#include <vector>

#include "libyqLocalization/LocAlgorithm.h"
#include "libyqLocalization/QLocalizationThread.h"

namespace loctest {

struct FakeAlgorithm : LocAlgorithm {
    // What the next Process() reports.
    bool globLocDone = false;
    bool needProcess = true;
    LocExcStatus exc = LOC_EXC_NONE;
    algo::RobotState state;
    double weight = 0.5;
    // What it was given.
    std::vector<std::vector<algo::RobotPoseWithCov>> relocs;
    std::vector<tagHistoryLocInfo> history;
    std::vector<LaserItemPtr> lasers, auxLasers, reflectorLasers;
    std::vector<algo::RobotState> odoms;
    std::vector<std::size_t> mapSizes;
    int processed = 0;
    int stopButtons = 0;
    int reflectorPlates = 0;
    bool paramsSet = false;

    void ISetParams(tagRobotLocalizationParams const&) override { paramsSet = true; }
    void IUpdateMap(std::vector<algo::point<double>> const& points, algo::GridMapProb const&,
                    algo::GridMapTrust const&) override {
        // Only the point count is kept, one entry per map update; both grid maps are ignored.
        mapSizes.push_back(points.size());
    }
    // Adds up over calls: plates of 3 and then 2 leave 5, not 2.
    void ISetReflectorPointsInMap(Plates const& plates) override { reflectorPlates += static_cast<int>(plates.size()); }
    void IUpdateHistoryLocInfo(tagHistoryLocInfo const& info) override { history.push_back(info); }
    void IUpdateRelocPose(std::vector<algo::RobotPoseWithCov> const& poses) override { relocs.push_back(poses); }
    void IUpdateAuxiliaryLaser(LaserItemPtr const& scan) override { auxLasers.push_back(scan); }
    void IUpdateLaser(LaserItemPtr const& scan) override { lasers.push_back(scan); }
    void IUpdateReflectorLaser(LaserItemPtr const& scan) override { reflectorLasers.push_back(scan); }
    void IUpdateOdometry(algo::RobotState const& odom) override { odoms.push_back(odom); }
    // Changes none of the scripted answers, so they hold for later cycles until the test sets new
    // ones.
    void Process() override { ++processed; }
    bool INeedProcess() const override { return needProcess; }
    bool IGlobLocDone() const override { return globLocDone; }
    algo::RobotState IReportRobotState() const override { return state; }
    LocExcStatus IReportException() const override { return exc; }
    double IReportWeight() const override { return weight; }
    void ISetReflectorLoc(bool) override {}
    // Counts calls whatever the flag says, so a release counts like a press.
    void ISetStopButton(bool) override { ++stopButtons; }
    // Reflector centres: the next entry of the script per call, then none; every mode set is kept.
    std::vector<std::vector<algo::point<double>>> centreScript;
    std::size_t centreCalls = 0;
    std::vector<int> centerModes;
    void IGenerateReflectorMapPoints(std::vector<algo::point<double>>& out) override {
        // Replaces whatever the caller had in the vector. With a script of two entries, the third
        // call clears it and leaves centreCalls at 3.
        out = centreCalls < centreScript.size() ? centreScript[centreCalls] : std::vector<algo::point<double>>();
        ++centreCalls;
    }
    void ISetGetCenterMode(int mode) override { centerModes.push_back(mode); }
};

// A worker with a test clock and, optionally, a fake adapter that the test keeps a pointer to.
class TestWorker : public QLocalizationThread {
public:
    explicit TestWorker(bool withAlgorithm = true) : QLocalizationThread(sources(withAlgorithm)) {}

    // The value carries over from one worker to the next, so a test can't count on starting at
    // 1000000.
    static std::atomic<uint64_t>& clock() {
        static std::atomic<uint64_t> now{1000000};
        return now;
    }
    // The cast is unchecked and relies on the factory below making nothing but FakeAlgorithm. The
    // result is null while the worker holds no adapter, and the worker keeps ownership.
    FakeAlgorithm* algo() { return static_cast<FakeAlgorithm*>(m_pAlgoLoc.get()); }

    using QLocalizationThread::m_backLaserSync;
    using QLocalizationThread::m_bGlobLocDone;
    using QLocalizationThread::m_lastProcessTime;
    using QLocalizationThread::m_locExc;
    using QLocalizationThread::m_odomSync;
    using QLocalizationThread::m_prevLaserTime;

private:
    // Static because it runs while the base class is still being constructed.
    static LocWorkerSources sources(bool withAlgorithm) {
        LocWorkerSources s;
        s.nowMs = [] { return clock().load(); };
        // The flag is captured by value, since the factory may be called after this function has
        // returned.
        s.makeAlgorithm = [withAlgorithm](common::CommonCbFunctions const&) -> std::unique_ptr<LocAlgorithm> {
            if (!withAlgorithm) return nullptr;
            return std::make_unique<FakeAlgorithm>();
        };
        return s;
    }
};

}  // namespace loctest
