// MapUploadReceiver: chunk reassembly of controller uploads with its bounds.
#include "yqDriver/MapUploadReceiver.h"

#include <utility>

namespace driver {

MapUploadReceiver::MapUploadReceiver(LogSink log) : log_(std::move(log)) {}

void MapUploadReceiver::Log(common::LogLevel level, std::string const& text) const {
    // Calling an empty std::function throws, so a receiver built without a sink runs silently
    // instead.
    if (log_) log_(level, text);
}

// Forgets one transfer in all four per-timestamp maps together, so no count or header outlives its
// chunks. An unknown timestamp changes nothing, and completed_ is left alone. References into
// these maps end here, which is why take() writes its log lines from `first` before calling this.
void MapUploadReceiver::erase(std::uint64_t timestamp) {
    auto const data = pkg_data_.find(timestamp);
    if (data != pkg_data_.end()) {
        // The sizes must be subtracted while the chunks still exist; otherwise held_bytes_ would
        // stay too high and later uploads would meet the shared limit too early.
        for (auto const& chunk : data->second) held_bytes_ -= static_cast<std::size_t>(chunk.second.size());
        pkg_data_.erase(data);
    }
    transfer_bytes_.erase(timestamp);
    pkg_headers_.erase(timestamp);
    received_num_.erase(timestamp);
}

std::optional<MapUploadReceiver::Completed> MapUploadReceiver::take(QByteArray const& frame) {
    constexpr int kHead = 4 + static_cast<int>(common::kPackageHeaderSize);
    if (frame.size() < kHead) {
        Log(common::error, "upload frame of " + std::to_string(frame.size()) + " bytes has no whole header: dropped");
        return std::nullopt;
    }
    common::PackageHeader const header =
        common::PkgHeader_exchange(reinterpret_cast<unsigned char const*>(frame.constData()) + 4);
    Log(common::info, "header timestamp:" + std::to_string(header.uTimestamp));
    Log(common::info, "header pkg head size:" + std::to_string(header.uPkgHeadSize));
    Log(common::info, "header data size:" + std::to_string(header.uDataSize));
    Log(common::info, "header pkg size:" + std::to_string(header.uPkgSize));
    Log(common::info, "header total pkg num:" + std::to_string(header.uTotalPkgNum));
    Log(common::info, "header cur pkg index:" + std::to_string(header.uCurPkgIndex));
    // The size check above keeps this difference from going negative, so the cast cannot wrap.
    // With the 32 bytes of kHead, a 100-byte frame leaves 68, and a stated chunk of 69 bytes is
    // dropped.
    if (header.uPkgSize > static_cast<std::uint32_t>(frame.size() - kHead)) {
        Log(common::error, "upload frame of " + std::to_string(frame.size()) + " bytes is shorter than its chunk of " +
                               std::to_string(header.uPkgSize) + " bytes: dropped");
        return std::nullopt;
    }
    std::uint64_t const stamp = header.uTimestamp;
    if (completed_.count(stamp)) {
        // The timestamp names the transfer: a frame of one already carried out is a replay.
        Log(common::warn, "upload " + std::to_string(stamp) + " was already completed: frame dropped");
        return std::nullopt;
    }
    if (!pkg_headers_.count(stamp)) {
        // Refused before anything is held: a transfer of no chunks, or more than one transfer may carry.
        if (header.uTotalPkgNum == 0 || header.uTotalPkgNum > kMaxChunks || header.uDataSize > kMaxTransferBytes) {
            Log(common::error, "upload " + std::to_string(stamp) + " refused: " + std::to_string(header.uTotalPkgNum) +
                                   " chunks, " + std::to_string(header.uDataSize) + " bytes (at most " +
                                   std::to_string(kMaxChunks) + " chunks and " + std::to_string(kMaxTransferBytes) +
                                   " bytes)");
            return std::nullopt;
        }
        // The first frame to arrive fixes the total and file size for the whole transfer,
        // whichever chunk it carries. Later frames are measured against this stored header, not
        // their own.
        pkg_headers_[stamp] = header;
        received_num_[stamp] = 0;
    }
    common::PackageHeader const& first = pkg_headers_[stamp];
    // The entry is created only after the refusals above, so a refused upload does not count
    // towards kMaxTransfers. std::map keeps these references valid while other entries are added,
    // until erase() removes this timestamp.
    auto& chunks = pkg_data_[stamp];
    std::size_t& transferBytes = transfer_bytes_[stamp];
    auto const old = chunks.find(header.uCurPkgIndex);
    if (old == chunks.end() && chunks.size() >= first.uTotalPkgNum) {
        // More chunk numbers than the file has chunks: this transfer can never complete.
        Log(common::error, "upload " + std::to_string(stamp) + " abandoned: chunk " +
                               std::to_string(header.uCurPkgIndex) + " beyond its " +
                               std::to_string(first.uTotalPkgNum) + " chunks");
        erase(stamp);
        return std::nullopt;
    }
    // A chunk number sent again replaces the held one, so its old size is taken out of both totals
    // before the new one is added. With 1000 bytes stated, 900 held and a 300-byte chunk replaced,
    // 400 new bytes just fit (900 - 300 + 400).
    std::size_t const replaced = old == chunks.end() ? 0 : static_cast<std::size_t>(old->second.size());
    if (transferBytes - replaced + header.uPkgSize > first.uDataSize ||
        held_bytes_ - replaced + header.uPkgSize > kMaxHeldBytes) {
        Log(common::error, "upload " + std::to_string(stamp) + " abandoned: its chunks exceed " +
                               std::to_string(first.uDataSize) + " bytes or all uploads " +
                               std::to_string(kMaxHeldBytes) + " bytes");
        erase(stamp);
        return std::nullopt;
    }
    held_bytes_ = held_bytes_ - replaced + header.uPkgSize;
    transferBytes = transferBytes - replaced + header.uPkgSize;
    chunks[header.uCurPkgIndex] = frame.mid(kHead, static_cast<int>(header.uPkgSize));
    // This counts frames, not distinct chunks: for a total of 3, chunks 1, 2 and 2 also reach 3,
    // and the scan below then finds chunk 3 missing.
    std::int32_t const count = ++received_num_[stamp];
    Log(common::info, "received_num_:" + std::to_string(count));

    std::optional<Completed> done;
    if (static_cast<std::uint32_t>(count) == first.uTotalPkgNum) {
        for (std::uint32_t k = 1; k <= first.uTotalPkgNum; ++k) {
            if (!chunks.count(k)) {
                Log(common::info, "lost pkg, index:" + std::to_string(k));
                return std::nullopt;
            }
        }
        Completed file;
        file.type = static_cast<std::uint8_t>(frame[3]);
        // Joining by number makes the arrival order irrelevant. No held chunk is left out: the map
        // has at most uTotalPkgNum entries, and the scan found 1 to uTotalPkgNum among them.
        for (std::uint32_t k = 1; k <= first.uTotalPkgNum; ++k) file.data += chunks[k];
        if (static_cast<std::uint32_t>(file.data.size()) != first.uDataSize) {
            Log(common::error, "upload " + std::to_string(stamp) + " failed: " + std::to_string(file.data.size()) +
                                   " bytes assembled, " + std::to_string(first.uDataSize) + " stated");
        } else {
            // Only a success is remembered. After a size mismatch the timestamp is merely erased,
            // so the same upload may start again from nothing.
            done = std::move(file);
            completed_.insert(stamp);
            completed_order_.push_back(stamp);
            // The set answers the replay lookup and the deque knows which entry is oldest; both
            // must change together. The 65th completion pushes out the first.
            if (completed_order_.size() > kRememberedCompletions) {
                completed_.erase(completed_order_.front());
                completed_order_.pop_front();
            }
        }
        erase(stamp);
    }
    if (pkg_data_.size() > kMaxTransfers) {
        // The map is sorted by timestamp, so this is the smallest timestamp, not the transfer that
        // arrived first; it can be the one this frame belongs to.
        std::uint64_t const oldest = pkg_data_.begin()->first;
        erase(oldest);
        Log(common::info, "清除时间戳对应数据: " + std::to_string(oldest));
    }
    return done;
}

}  // namespace driver
