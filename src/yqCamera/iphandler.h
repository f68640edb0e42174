#pragma once
// IPHandler: the interface of a network camera's protocol handler (the driver ipCamera holds one).
// The base keeps the camera record, whether the camera reported that it streams, and the activity clock
// the driver watches for silence; its operations do nothing (see IPC36MHandler for the one protocol).
//
// Threading: the handler lives on the camera worker's thread (its sockets deliver there). started() and
// activityElapsedMs() may be read from any thread.

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>

#include "params_parser/CameraParser.h"

class QImage;

class IPHandler : public QObject {
    Q_OBJECT
public:
    // Monotonic milliseconds; an empty clock means std::chrono::steady_clock.
    using Clock = std::function<std::int64_t()>;

    explicit IPHandler(camera::CameraParams const& params, Clock clock = {});
    ~IPHandler() override;

    virtual bool Open(int);
    virtual void Close();
    // 0, touching nothing.
    virtual int GetOneFramePic(QImage* image, double* stamp, int& extra);
    virtual int SetLedLight(bool on);
    virtual void SetGainMult(int value);
    virtual int CameraSetExpTime(int value);
    virtual bool Init();
    virtual void ReInit();

    bool started() const { return started_.load(); }
    // Milliseconds since the camera was last heard (Init, a state message, a complete frame); 0 before
    // the clock was first started.
    std::int64_t activityElapsedMs() const;

protected:
    std::int64_t nowMs() const;
    void restartActivity();

    camera::CameraParams params_;
    std::atomic<bool> started_{false};

private:
    Clock clock_;
    static constexpr std::int64_t kNotStarted = INT64_MIN;
    std::atomic<std::int64_t> activity_start_{kNotStarted};
};
