#pragma once
// valgo::ImagePackage: one chunk of an encoded camera image as the display link sends it. A large image
// is cut into chunks; every chunk carries the whole image's description (camera number, width, height,
// format), its own place (index of count) and the encoded image's total length, so the peer can put the
// image together again. A plain value; the chunk bytes are shared copy-on-write by QByteArray.

#include <QByteArray>

#include <cstdint>
#include <string>

namespace valgo {

struct ImagePackage {
    int64_t time{0};         // ms since the epoch
    int32_t camera_id{0};    // the camera's number
    int32_t width{0};        // pixels
    int32_t height{0};       // pixels
    int32_t format{0};       // 1: the encoded form the display reads
    int32_t part_index{0};   // this chunk's place, from 0
    int32_t part_count{0};   // number of chunks of the image
    int32_t total_size{0};   // bytes of the whole encoded image
    QByteArray data;         // this chunk's bytes
    std::string text;        // carried with the chunk, not sent
};

}  // namespace valgo
