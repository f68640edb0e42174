// The warehouse-system codec: its nine inbound rules in order with the texts of the warehouse, the
// refusals, its four outbound forms, and hostile texts.

#include <gtest/gtest.h>

#include <random>

#include "comm_seams.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/WCSCodec.h"
#include "yqCommunication/WCSRecords.h"

namespace {

// Decodes a text that is expected to pass, with a codec of its own so that nothing carries over
// between calls. The check is EXPECT rather than ASSERT because ASSERT returns without a value and
// so compiles only in void functions; the text is printed when decoding fails.
VosVariant decoded(std::string const& text) {
    WCSCodec codec;
    VosVariant out;
    EXPECT_TRUE(codec.decode(text, &out)) << text;
    return out;
}

TEST(WcsCodec, FactoryMakesItForJsonPatternAndProtocolTwelve) {
    std::unique_ptr<ProtocolCodec> codec(ProtocolCodec::CreateCodec(comm::PATTERN_JSON, comm::PROTO_WCS));
    ASSERT_NE(codec, nullptr);
    // The cast yields null for a codec of another class, so this proves which class the factory
    // chose, not just that it returned something.
    EXPECT_NE(dynamic_cast<WCSCodec*>(codec.get()), nullptr);
}

// Checks which record type each text becomes, then looks into some of the records for the values
// carried over and the defaults filled in.
TEST(WcsCodec, RulesInOrder) {
    struct Case {
        std::string label;
        std::string text;
        std::function<bool(VosVariant const&)> is;
    };
    // The argument serves only to name a type. The inner lambda uses it inside decltype, which is
    // never evaluated, so it needs no capture and each predicate stays stateless.
    auto isType = [](auto tag) {
        return [](VosVariant const& v) { return v.IsType<decltype(tag)>(); };
    };
    // The checks after the loop pick rows by position (0, 2, 4, 6, 7, 8 and 10), so a new row
    // belongs at the end, or those indexes must move with it.
    std::vector<Case> const cases = {
        {"register read", R"({"b_read":true,"m_data":[{"100":0}],"session_id":7})", isType(comm::WCSRequest())},
        {"signals", R"({"collision":false,"stop_button":true})", isType(comm::WCSSignals())},
        {"signal rule before orders", R"({"requests":true,"stop_button":true})", isType(comm::WCSSignals())},
        {"b_read without the other keys falls through", R"({"b_read":true,"m_data":[],"depots":[]})",
         isType(comm::depots())},
        {"orders", R"({"requests":[]})", isType(comm::WCSCommandRequests())},
        {"result query", R"({"results":[{"task_id":"a"}]})", isType(comm::WCSCommandResults())},
        {"pose", R"({"position_set":{"x":1.5}})", isType(comm::positionSetReq())},
        {"outline", R"({"shape_set":{}})", isType(comm::shapeSetReq())},
        {"exception", R"({"exception_set":{"module":3,"code":4}})", isType(comm::exceptionSetReq())},
        {"depots", R"({"depots":[{"grooveId":1,"storeContent":"A"}]})", isType(comm::depots())},
        {"status", R"({"wcs_status":{"state":2}})", isType(comm::WcsStatusReq())},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(c.is(decoded(c.text)));
    }
    comm::WCSRequest const read = decoded(cases[0].text).Data<comm::WCSRequest>();
    EXPECT_TRUE(read.b_read);
    ASSERT_EQ(read.m_data.size(), 1u);
    EXPECT_EQ(read.m_data[0].at("100"), 0);
    EXPECT_EQ(read.session_id, 7u);
    // Row 2 holds both "requests" and "stop_button". Once the signal rule has matched, every
    // member of the object becomes a signal, so "requests" is kept as a plain boolean and the map
    // has two entries.
    comm::WCSSignals const s = decoded(cases[2].text).Data<comm::WCSSignals>();
    EXPECT_EQ(s.size(), 2u);
    EXPECT_TRUE(s.at("requests"));
    // An empty array is a valid batch with no orders, not a refusal.
    EXPECT_EQ(decoded(cases[4].text).Data<comm::WCSCommandRequests>().requests.size(), 0u);
    // The text gives only x; the coordinate left out becomes 0 and does not cause a refusal.
    algo::orientedpoint<double, double> const p = decoded(cases[6].text).Data<comm::positionSetReq>().pose;
    EXPECT_EQ(p.x, 1.5);
    EXPECT_EQ(p.y, 0.0);
    algo::RobotShapeRect const shape = decoded(cases[7].text).Data<comm::shapeSetReq>().shape;
    // An empty outline object is accepted as well: each slot reads 0 and the list of points stays
    // empty.
    for (int i = 0; i < algo::RobotShapeRect::kSlotCount; ++i) EXPECT_EQ(shape.slot(i), 0.0);
    EXPECT_TRUE(shape.points.empty());
    comm::exceptionSetReq const e = decoded(cases[8].text).Data<comm::exceptionSetReq>();
    EXPECT_EQ(e.module, 3);
    EXPECT_EQ(e.code, 4);
    comm::WcsStatus const st = decoded(cases[10].text).Data<comm::WcsStatusReq>().status;
    EXPECT_EQ(st.state, 2);
    // A status may omit its exception, which then reads 0, whereas an "exception_set" without its
    // code is refused in the refusal test.
    EXPECT_EQ(st.exception, 0);
}

// Shows the two ends of the order format: the two required members alone, where everything else
// takes its default, and an order with nested way points.
TEST(WcsCodec, OrderWithOnlyIdAndCommandAndAFullOrder) {
    comm::WCSCommandRequests const bare =
        decoded(R"({"requests":[{"task_id":"t1","command":2101}]})").Data<comm::WCSCommandRequests>();
    ASSERT_EQ(bare.requests.size(), 1u);
    comm::WCSCommandRequest const& o = bare.requests[0];
    EXPECT_EQ(o.task_id, "t1");
    EXPECT_EQ(o.command, 2101);
    EXPECT_EQ(o.robot_id, "");
    EXPECT_EQ(o.params, "");
    // An absent sub-command reads -100, not 0, so it stays distinct from an order that sends 0.
    // The response flag likewise defaults to true and must be switched off explicitly.
    EXPECT_EQ(o.sub_command, -100);
    EXPECT_TRUE(o.need_response);
    EXPECT_EQ(o.initial_pose.x, 0.0);
    EXPECT_EQ(o.target_pose.theta, 0.0);
    EXPECT_TRUE(o.way_points.empty());

    // The line breaks inside the raw string fall between JSON tokens, where white space is
    // allowed. The way point also carries a member named "unknown", which must be skipped without
    // refusing the order.
    comm::WCSCommandRequests const full = decoded(R"({"requests":[{"task_id":"t2","command":400,"robot_id":"9",
        "sub_command":2,"params":"p","priority":3,"initial_pose":{"x":1,"y":2,"theta":0.5},"target_pose":{"x":4},
        "way_points":[{"point_name":"A","pose":{"x":1.5,"timestamp":12},"is_lock":true,
        "control_limit":{"max_vel":1.2,"max_w":0.5},"path_property":{"path_width":2,"route_mode":3,
        "path_extends":"{}"},"reach_thres":{"reach_dist":0.05},"min_dist_point":{"y":-1},"point_extends":"e",
        "unknown":1}],"precise_reach":true,"timeStamp":-5,"need_response":false}]})")
                                                 .Data<comm::WCSCommandRequests>();
    // at() throws when the batch came back empty, which fails the test instead of reading past the
    // end of the vector.
    comm::WCSCommandRequest const& f = full.requests.at(0);
    EXPECT_EQ(f.robot_id, "9");
    EXPECT_EQ(f.sub_command, 2);
    EXPECT_EQ(f.priority, 3);
    EXPECT_EQ(f.initial_pose.theta, 0.5);
    // The target pose names only x, so nested poses follow the same partial rule as a pose
    // message.
    EXPECT_EQ(f.target_pose.x, 4);
    EXPECT_TRUE(f.precise_reach);
    // A negative time stamp is taken over with its sign.
    EXPECT_EQ(f.timeStamp, -5);
    EXPECT_FALSE(f.need_response);
    ASSERT_EQ(f.way_points.size(), 1u);
    stRobotPath const& w = f.way_points[0];
    EXPECT_EQ(w.point_name, "A");
    EXPECT_EQ(w.pose.x, 1.5);
    EXPECT_EQ(w.pose.timestamp, 12u);
    EXPECT_TRUE(w.is_lock);
    EXPECT_EQ(w.control_limit.max_w, 0.5);
    EXPECT_EQ(w.path_property.path_width, 2);
    EXPECT_EQ(w.path_property.route_mode, 3);
    EXPECT_EQ(w.path_property.safe_dist, 0.0);  // the record's default
    EXPECT_EQ(w.path_property.stop_dist, 0.5);  // not read from a warehouse message
    EXPECT_EQ(w.reach_thres.reach_dist, 0.05);
    EXPECT_EQ(w.reach_thres.reach_angle, 0.0);
    EXPECT_EQ(w.min_dist_point.y, -1);
    EXPECT_EQ(w.point_extends, "e");
}

// Each text must be refused with a false return, a log line and an unchanged output value. The
// rows cover absent members, wrong types, numbers out of range and broken JSON.
TEST(WcsCodec, RefusalsLeaveTheValueUntouched) {
    struct Case {
        std::string label;
        std::string text;
    };
    // 4294967296 is 2 to the 32nd, one more than even an unsigned 32-bit register could hold, so
    // it must be refused, not wrapped to 0. The last row uses an ordinary literal because a raw
    // string would not turn \xff into a byte.
    std::vector<Case> const cases = {
        {"register read missing session_id", R"({"b_read":true,"m_data":[{"100":0}]})"},
        {"register read missing m_data", R"({"b_read":true,"session_id":1})"},
        {"register read missing b_read", R"({"m_data":[],"session_id":1})"},
        {"invalid JSON", R"({"b_read":true,)"},
        {"not an object", R"([1,2])"},
        {"no rule", R"({"hello":1})"},
        {"b_read as text", R"({"b_read":"yes","m_data":[],"session_id":1})"},
        {"m_data element no object", R"({"b_read":true,"m_data":[5],"session_id":1})"},
        {"register value text", R"({"b_read":false,"m_data":[{"100":"1"}],"session_id":1})"},
        {"register value beyond 32 bits", R"({"b_read":false,"m_data":[{"100":4294967296}],"session_id":1})"},
        {"register value not whole", R"({"b_read":false,"m_data":[{"100":1.5}],"session_id":1})"},
        {"negative session", R"({"b_read":true,"m_data":[],"session_id":-1})"},
        {"signal not boolean", R"({"stop_button":1})"},
        {"order without task_id", R"({"requests":[{"command":1}]})"},
        {"order without command", R"({"requests":[{"task_id":"a"}]})"},
        {"order command text", R"({"requests":[{"task_id":"a","command":"1"}]})"},
        {"order task_id number", R"({"requests":[{"task_id":5,"command":1}]})"},
        {"requests not an array", R"({"requests":{}})"},
        {"way point pose not an object", R"({"requests":[{"task_id":"a","command":1,"way_points":[{"pose":3}]}]})"},
        {"query without task_id", R"({"results":[{"command":1}]})"},
        {"exception without code", R"({"exception_set":{"module":1}})"},
        {"pose member text", R"({"position_set":{"x":"1"}})"},
        {"depots no array", R"({"depots":3})"},
        {"invalid UTF-8", std::string("{\"results\":[{\"task_id\":\"\xff\"}]}")},
    };
    // Capturing standard output around the installation keeps whatever it prints out of the test's
    // own output.
    testing::internal::CaptureStdout();
    commtest::installCommSeams();
    testing::internal::GetCapturedStdout();
    WCSCodec codec;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Emptied for each row, so that the log line found below can only come from this row's
        // refusal.
        commtest::clearRecorded();
        // Starts as an int, a type no rule produces, so finding an int afterwards shows that no
        // decoded record was stored.
        VosVariant out(7);
        EXPECT_FALSE(codec.decode(c.text, &out));
        EXPECT_TRUE(out.IsType<int>());
        EXPECT_TRUE(commtest::hasLogPrefix("WCSCodec decode : "));
    }
}

// Compares whole texts, so the order of the members counts too: they come out sorted by name,
// whatever order the fields were set in.
TEST(WcsCodec, OutboundForms) {
    WCSCodec codec;
    std::string text;
    ASSERT_TRUE(codec.encode(VosVariant(comm::WCSSignals{{"success", true}}), &text));
    EXPECT_EQ(text, R"({"success":true})");

    comm::WCSResponse r;
    r.b_success = true;
    r.b_read = true;
    r.m_data = {{{"101", 2}, {"100", 7}}};
    // The largest unsigned 64-bit number. It would come out as -1 if written as signed, and would
    // lose its last digits if it passed through a double.
    r.session_id = 18446744073709551615ull;
    ASSERT_TRUE(codec.encode(VosVariant(r), &text));
    EXPECT_EQ(text, R"({"b_read":true,"b_success":true,"m_data":[{"100":7,"101":2}],"session_id":18446744073709551615})");

    comm::WCSCommandResults results;
    stTaskResultExtra a;
    a.task_id = "t1";
    a.robot_id = "9";
    a.command = 2101;
    a.result = 2147483647;
    // The extra is itself JSON text but travels as a string, so its quotes appear escaped in the
    // result and it is not nested as an object.
    a.extra = "{\"codes\":{}}";
    stTaskResultExtra b;
    b.task_id = "t0";
    // A byte that is not UTF-8 is refused on the way in, but on the way out it is replaced by
    // U+FFFD (bytes EF BF BD), so one bad text does not block the other results.
    b.extra = std::string("bad \xff byte");
    results.results = {a, b};
    ASSERT_TRUE(codec.encode(VosVariant(results), &text));
    EXPECT_EQ(text,
              "{\"results\":[{\"command\":2101,\"extra\":\"{\\\"codes\\\":{}}\",\"result\":2147483647,\"robot_id\":\"9\","
              "\"task_id\":\"t1\"},{\"command\":0,\"extra\":\"bad \xEF\xBF\xBD byte\",\"result\":0,\"robot_id\":\"\","
              "\"task_id\":\"t0\"}]}");

    // A plain string goes out exactly as it is, without quotes or escapes.
    ASSERT_TRUE(codec.encode(VosVariant(std::string("raw äö")), &text));
    EXPECT_EQ(text, "raw äö");

    std::string kept = "kept";
    // An empty value, a number and an inbound-only record have no outbound form; each is refused
    // and leaves the target text alone.
    EXPECT_FALSE(codec.encode(VosVariant(), &kept));
    EXPECT_FALSE(codec.encode(VosVariant(42), &kept));
    EXPECT_FALSE(codec.encode(VosVariant(comm::WCSRequest()), &kept));
    EXPECT_EQ(kept, "kept");
}

// An exception escaping from decode would fail this test. The fixed seed gives the same engine
// sequence on every run, so a failing body can be reproduced.
TEST(WcsCodec, RandomBodiesNeverThrow) {
    WCSCodec codec;
    std::mt19937 rng(41);
    std::vector<std::string> const seeds = {
        R"({"b_read":true,"m_data":[{"100":0}],"session_id":7})",
        R"({"requests":[{"task_id":"t1","command":2101,"way_points":[{"pose":{"x":1}}]}]})",
        R"({"results":[{"task_id":"a"}]})", R"({"shape_set":{"front":1}})", R"({"stop_button":true})"};
    int accepted = 0;
    for (int i = 0; i < 10000; ++i) {
        std::string body;
        // One body in three is pure random bytes, 0 to 79 long; the others are valid messages with
        // two damaged positions, which get further into the rules than noise does.
        if (i % 3 == 0) {
            body.resize(rng() % 80);
            for (char& ch : body) ch = static_cast<char>(rng());
        } else {
            body = seeds[rng() % seeds.size()];
            // The literal has 14 characters, mostly JSON punctuation, so the remainder 0 to 13
            // never picks its closing zero byte.
            for (int k = 0; k < 2; ++k) body[rng() % body.size()] = "{}[]:,\"0a-.tf "[rng() % 14];
        }
        VosVariant out;
        accepted += codec.decode(body, &out);
    }
    // The count is printed for information and not checked, since a damaged body may still be
    // valid.
    std::cout << "random bodies accepted: " << accepted << " of 10000" << std::endl;
    VosVariant out;
    // After all the damaged input, the same codec must still decode a good message.
    EXPECT_TRUE(codec.decode(seeds[0], &out));
}

}  // namespace
