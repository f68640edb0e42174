// Every envelope parser is fed a few thousand seeded inputs: random bytes, random but well-formed
// field sequences, and mutations of real samples. Each input must be refused or read into a message
// that serialises stably (see reserialize_check.h); nothing may crash. The same check runs under
// libFuzzer in the fuzzing build.
#include "reserialize_check.h"
#include "sample_messages.h"

#include "proto/glimpse.pb.h"
#include "proto/rcs.pb.h"
#include "proto/robotdata.pb.h"
#include "proto/simulator.pb.h"
#include "proto/uidata.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using namespace yqproto_test;

// Generates reproducible hostile input for five envelope types and runs each one through that
// type's re-serialisation check. InputMaker produces the bytes from a single random engine,
// Envelope bundles a check with its samples, and the parameterised test drives both through
// samples, random bytes, field runs and mutations in turn. Because the engine is shared, adding or
// reordering a draw changes the inputs that follow it. A separate test confirms that the samples
// survive a read and a write byte for byte.
constexpr int kRandomInputs = 1000;
constexpr int kFieldSequenceInputs = 3000;
constexpr int kMutatedInputs = 5000;

class InputMaker {
public:
    explicit InputMaker(unsigned seed) : m_rng(seed) {}

    // Gives 0 to n - 1. n must be at least 1, since 0 would hand the distribution an inverted
    // range, so callers check for empty containers first.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    char byte() { return static_cast<char>(below(256)); }

    // The length is drawn too and may be anything from 0 to maxLength inclusive.
    std::string randomBytes(int maxLength) {
        std::string out(below(maxLength + 1), '\0');
        for (char& c : out) {
            c = byte();
        }
        return out;
    }

    // A run of tagged fields with plausible payloads; length-delimited payloads are sometimes a
    // nested run, so sub-messages and map entries are reached too.
    std::string fieldSequence(int depth) {
        std::string out;
        const int fields = below(6);
        for (int i = 0; i < fields; ++i) {
            // Numbers run from 1 to 16. Field 0 is illegal, and 16 is the first whose tag needs
            // two bytes: 16 * 8 = 128 is written 80 01.
            const int number = 1 + below(16);
            // Repeated entries act as weights: out of nine draws on average, three are
            // length-delimited, two are varints, and the fixed-width and group types get one each.
            static const int kWireTypes[] = {0, 0, 1, 2, 2, 2, 5, 3, 4};
            const int wire = kWireTypes[below(9)];
            appendVarint(out, static_cast<uint64_t>(number) << 3 | wire);
            switch (wire) {
            case 0:
                // One time in four the value is all ones, the ten-byte form of -1. Otherwise it is
                // 0 to 399, which takes one byte below 128 and two from there on.
                appendVarint(out, below(4) == 0 ? ~uint64_t{0} : static_cast<uint64_t>(below(400)));
                break;
            case 1:
                // Padding and then cutting gives exactly eight bytes whatever length was drawn: 3
                // random bytes become 11 with the zeros, then 3 random and 5 zero. A short payload
                // would swallow the next tag.
                out += randomBytes(8).append(8, '\0').substr(0, 8);
                break;
            case 5:
                out += randomBytes(4).append(4, '\0').substr(0, 4);
                break;
            case 2: {
                std::string payload;
                // The depth falls by one per level and stops the recursion at 0, so a start value
                // of 3 allows three nested runs below the outer one.
                if (depth > 0 && below(2) == 0) {
                    payload = fieldSequence(depth - 1);
                } else if (below(3) == 0) {
                    payload = randomBytes(6);  // often not UTF-8
                } else {
                    payload = std::string(below(8), 'a');
                }
                // The prefix is taken from the finished payload, so the length is right even when
                // the content is nonsense.
                appendVarint(out, payload.size());
                out += payload;
                break;
            }
            default:  // groups: start and end tags, sometimes unbalanced
                break;
            }
        }
        return out;
    }

    // Applies one to four random edits to its own copy of the input. seeds must not be empty,
    // because the splice draws an index from it.
    std::string mutate(std::string input, const std::vector<std::string>& seeds) {
        const int steps = 1 + below(4);
        for (int step = 0; step < steps; ++step) {
            // The position lies inside the text, or is 0 when the text is empty, which keeps
            // insert, erase, resize and substr within range. It is redrawn per step because the
            // edits change the size.
            const int at = input.empty() ? 0 : below(static_cast<int>(input.size()));
            switch (below(7)) {
            case 0:
                if (!input.empty()) {
                    input[at] = static_cast<char>(input[at] ^ (1 << below(8)));
                }
                break;
            case 1: {
                static const char kEdges[] = {'\x00', '\xFF', '\x80', '\x7F', '\x01'};
                if (!input.empty()) {
                    input[at] = kEdges[below(5)];
                }
                break;
            }
            case 2:
                input.insert(at, randomBytes(8));
                break;
            case 3:
                // erase stops at the end of the string, so a count larger than the remainder is
                // harmless.
                input.erase(at, below(8));
                break;
            case 4:
                // Cuts the tail off, at least one byte if there was one, which leaves declared
                // lengths pointing past the end.
                input.resize(at);
                break;
            case 5:
                input.insert(at, input.substr(at, below(16)));
                break;
            default: {
                const std::string& other = seeds[below(static_cast<int>(seeds.size()))];
                // Joins the head of this input to the tail of a seed. The two cut points are
                // independent, so the join may fall in the middle of a field.
                input = input.substr(0, at) + other.substr(other.empty() ? 0 : below(static_cast<int>(other.size())));
                break;
            }
            }
        }
        return input;
    }

private:
    // Writes seven bits per byte, lowest group first, with the top bit marking that more follow:
    // 300 becomes AC 02.
    static void appendVarint(std::string& out, uint64_t value) {
        while (value >= 0x80) {
            out.push_back(static_cast<char>(value | 0x80));
            value >>= 7;
        }
        out.push_back(static_cast<char>(value));
    }

    std::mt19937 m_rng;
};

// An empty text from check means no problem was found. name also becomes the test's suffix, so it
// must be unique and made of characters googletest accepts.
struct Envelope {
    const char* name;
    std::function<std::string(const std::string&)> check;
    std::function<std::vector<std::string>()> samples;
};

class EnvelopeParse : public ::testing::TestWithParam<Envelope> {};

TEST_P(EnvelopeParse, RefusesOrReserialisesStably) {
    const Envelope& envelope = GetParam();
    const std::vector<std::string> seeds = envelope.samples();
    // Stops here if there are no samples, as the modulo and the seed draw below would otherwise
    // work with a size of 0.
    ASSERT_FALSE(seeds.empty());
    ScopedProtobufLogSilence quiet;
    InputMaker maker(20260101u + seeds.size());

    int failures = 0;
    auto run = [&](const std::string& input, const char* kind) {
        const std::string problem = envelope.check(input);
        // Each problem is counted, but only the first five are printed, so one broken rule does
        // not flood the log with thousands of hex dumps.
        if (!problem.empty() && ++failures <= 5) {
            ADD_FAILURE() << kind << " input " << toHex(input) << ": " << problem;
        }
    };
    auto parses = [&](const std::string& input) { return envelope.check(input).empty() && !input.empty(); };

    for (const std::string& seed : seeds) {
        run(seed, "sample");
    }
    for (int i = 0; i < kRandomInputs; ++i) {
        run(maker.randomBytes(64), "random");
    }
    int wellFormedRead = 0;
    for (int i = 0; i < kFieldSequenceInputs; ++i) {
        const std::string input = maker.fieldSequence(3);
        run(input, "field-sequence");
        wellFormedRead += parses(input) ? 1 : 0;
    }
    for (int i = 0; i < kMutatedInputs; ++i) {
        // The index wraps round, so the samples are used as starting points in equal shares, give
        // or take one.
        run(maker.mutate(seeds[i % seeds.size()], seeds), "mutated");
    }
    EXPECT_EQ(failures, 0);
    // The inputs must reach past the first byte: a good share of the field runs parse.
    EXPECT_GT(wellFormedRead, kFieldSequenceInputs / 20);
}

INSTANTIATE_TEST_SUITE_P(
    AllEnvelopes, EnvelopeParse,
    ::testing::Values(
        Envelope{"RobotMessage", checkReserialization<rcs_proto3::RobotMessage>, robotMessageSamples},
        Envelope{"RobotData", checkReserialization<comm_protocol::RobotData>, robotDataSamples},
        Envelope{"UiDatagram", checkReserialization<comm_protocol::UiDatagram>, uiDatagramSamples},
        Envelope{"visoLocationProtol", checkReserialization<comm_protocol::visoLocationProtol>, visoLocationSamples},
        Envelope{"SimulateProtocol", checkReserialization<comm_protocol::SimulateProtocol>, simulateProtocolSamples}),
    [](const ::testing::TestParamInfo<Envelope>& info) { return std::string(info.param.name); });

// The samples themselves must read back to what was built.
TEST(EnvelopeSamples, ReadBackToTheSameBytes) {
    struct Set {
        const char* name;
        std::function<std::vector<std::string>()> samples;
        std::function<std::string(const std::string&)> reread;
    };
    // Each lambda owns a copy of the message and is mutable because parsing changes it.
    // ParseFromString clears the message first, so nothing carries over between samples.
    auto reread = [](auto message) {
        return [message](const std::string& bytes) mutable {
            return message.ParseFromString(bytes) ? serializeDeterministic(message) : std::string("refused");
        };
    };
    for (const Set& set : std::vector<Set>{
             {"RobotMessage", robotMessageSamples, reread(rcs_proto3::RobotMessage())},
             {"RobotData", robotDataSamples, reread(comm_protocol::RobotData())},
             {"UiDatagram", uiDatagramSamples, reread(comm_protocol::UiDatagram())},
             {"visoLocationProtol", visoLocationSamples, reread(comm_protocol::visoLocationProtol())},
             {"SimulateProtocol", simulateProtocolSamples, reread(comm_protocol::SimulateProtocol())}}) {
        SCOPED_TRACE(set.name);
        for (const std::string& sample : set.samples()) {
            EXPECT_EQ(toHex(set.reread(sample)), toHex(sample));
        }
    }
}

}  // namespace
