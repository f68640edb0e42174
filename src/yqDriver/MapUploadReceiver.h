#pragma once
// MapUploadReceiver: reassembles the files the vehicle controller uploads in chunk frames (map archive
// 0x1D, map file 0x13, map pose 0x11). A frame is head (4 bytes), the 28-byte package header (uTimestamp
// names the transfer, whatever the frame's type; uDataSize the file size; uPkgSize the chunk bytes that
// follow; uTotalPkgNum the chunks of the file; uCurPkgIndex the chunk number from 1), the chunk, then a
// check byte that is not looked at.
//
// A transfer completes when the count of its frames reaches the total stated by its first frame: then
// every chunk 1..total must be there ("lost pkg, index:" with the first missing one otherwise; such a
// transfer never completes and waits for eviction) and the assembled size must equal the stated
// uDataSize. Each frame after which more than five transfers are held evicts the oldest timestamp
// (except right after a lost-chunk report).
//
// Replays: the timestamps of the last kRememberedCompletions completed transfers are kept; a frame of
// one of them is dropped with a line, so a recorded upload sent again is not carried out twice (a
// controller repeating an upload uses a new timestamp).
//
// Bounds: a transfer may state at most kMaxTransferBytes and kMaxChunks (a total of 0 or beyond is
// refused); all transfers together hold at most kMaxHeldBytes (a chunk that would exceed it abandons
// its transfer). Frames too short for their header or chunk are dropped. Every refusal is a log line.
//
// Not thread-safe: the link's command dispatcher is its only caller.

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "yqCommon/PackageHeader.h"
#include "yqCommon/log_level.h"

namespace driver {

class MapUploadReceiver {
public:
    using LogSink = std::function<void(common::LogLevel, std::string const&)>;

    static constexpr std::uint32_t kMaxTransferBytes = 256u << 20;
    static constexpr std::uint32_t kMaxChunks = 1u << 20;
    static constexpr std::size_t kMaxHeldBytes = 512u << 20;
    static constexpr std::size_t kMaxTransfers = 5;
    static constexpr std::size_t kRememberedCompletions = 64;

    struct Completed {
        std::uint8_t type = 0;  // type byte of the frame that completed it
        QByteArray data;
    };

    explicit MapUploadReceiver(LogSink log);

    // Takes one frame; returns the whole file when this frame completed a transfer.
    std::optional<Completed> take(QByteArray const& frame);

    std::size_t transfers() const { return pkg_data_.size(); }
    std::size_t heldBytes() const { return held_bytes_; }

private:
    void Log(common::LogLevel level, std::string const& text) const;
    void erase(std::uint64_t timestamp);

    LogSink log_;
    std::map<std::uint64_t, common::PackageHeader> pkg_headers_;
    std::map<std::uint64_t, std::int32_t> received_num_;
    std::map<std::uint64_t, std::map<std::uint32_t, QByteArray>> pkg_data_;
    std::map<std::uint64_t, std::size_t> transfer_bytes_;  // bytes held per transfer
    std::size_t held_bytes_ = 0;
    std::set<std::uint64_t> completed_;          // timestamps of the remembered completed transfers
    std::deque<std::uint64_t> completed_order_;  // the same, oldest first
};

}  // namespace driver
