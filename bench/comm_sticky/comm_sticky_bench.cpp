// Cutting sticky frames (FF FE FD FC payload EF EE ED EC) out of a byte stream that arrives in random
// pieces: comm::StickyParser beside boost::asio::read_until on the end marker over a stream that hands
// out the same pieces. Both deliver every payload; payloads of 100 B to 64 KB.

#include <benchmark/benchmark.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include <random>
#include <string>
#include <vector>

#include "yqCommunication/node/StickyFrame.h"

namespace {

std::string const kHead("\xFF\xFE\xFD\xFC", 4);
std::string const kTail("\xEF\xEE\xED\xEC", 4);

struct Script {
    std::string bytes;
    std::vector<std::size_t> pieces;  // read sizes
    std::size_t frames = 0;
};

Script makeScript(std::size_t payload) {
    Script s;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte('a', 'z');
    std::size_t const total = std::max<std::size_t>(1 << 20, payload * 16);
    while (s.bytes.size() < total) {
        std::string body(payload, 'x');
        for (char& c : body) c = static_cast<char>(byte(random));
        s.bytes += kHead + body + kTail;
        ++s.frames;
    }
    std::uniform_int_distribution<std::size_t> cut(1, 8192);
    for (std::size_t at = 0; at < s.bytes.size();) {
        std::size_t const n = std::min(cut(random), s.bytes.size() - at);
        s.pieces.push_back(n);
        at += n;
    }
    return s;
}

// A SyncReadStream that hands out the script's bytes in its pieces.
class ScriptStream {
public:
    explicit ScriptStream(Script const& s) : s_(s) {}
    template <class Buffers>
    std::size_t read_some(Buffers const& buffers, boost::system::error_code& ec) {
        if (left_ == 0) {
            if (piece_ == s_.pieces.size()) {
                ec = boost::asio::error::eof;
                return 0;
            }
            left_ = s_.pieces[piece_++];
        }
        std::size_t const n = std::min(left_, boost::asio::buffer_size(buffers));
        boost::asio::buffer_copy(buffers, boost::asio::buffer(s_.bytes.data() + at_, n));
        at_ += n;
        left_ -= n;
        return n;
    }
    template <class Buffers>
    std::size_t read_some(Buffers const& buffers) {
        boost::system::error_code ec;
        return read_some(buffers, ec);
    }

private:
    Script const& s_;
    std::size_t piece_ = 0, at_ = 0, left_ = 0;  // left_: bytes of the current piece not yet handed out
};

void BM_StickyParser(benchmark::State& state) {
    Script const s = makeScript(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        comm::StickyParser parser(64u << 20);
        std::size_t frames = 0, at = 0;
        for (std::size_t n : s.pieces) {
            frames += parser.feed(QByteArray::fromRawData(s.bytes.data() + at, static_cast<int>(n))).size();
            at += n;
        }
        if (frames != s.frames) state.SkipWithError("frame count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_StickyParser)->Arg(100)->Arg(1024)->Arg(16384)->Arg(65536);

void BM_AsioReadUntil(benchmark::State& state) {
    Script const s = makeScript(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        ScriptStream stream(s);
        boost::asio::streambuf buffer;
        std::size_t frames = 0;
        boost::system::error_code ec;
        for (;;) {
            std::size_t const n = boost::asio::read_until(stream, buffer, kTail, ec);
            if (ec) break;
            // The frame is what lies between the start marker and the end marker.
            auto const data = static_cast<char const*>(buffer.data().data());
            std::string_view const frame(data, n);
            if (frame.find(kHead) != std::string_view::npos) ++frames;
            buffer.consume(n);
        }
        if (frames != s.frames) state.SkipWithError("frame count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_AsioReadUntil)->Arg(100)->Arg(1024)->Arg(16384)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
