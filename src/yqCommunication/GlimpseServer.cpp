/*
 * Connects the robot's message bus to the visual-localization engine on the other end of a server
 * socket. Outgoing values enter through the bus methods, which wrap them in a VosVariant whose
 * type decides the route in set_data: most go straight to the current connection, while relocation
 * tasks and map changes start a dialogue. Incoming values pass hearFrom, which decides whether the
 * sender counts as the engine, before on_data turns them into bus calls. The two directions meet
 * in shared state: the candidate list walked by send_reloc_pose, the flag mapChange waits on, the
 * last odometry, and the connection list behind m_clientId. Locks are released before bus calls,
 * sends and log lines, so keep new calls outside the locked blocks.
 */
#include "yqCommunication/GlimpseServer.h"

#include <QMap>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>
#include <tuple>

#include "yqCommon/ClassFactory.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommunication/GlimpseProto3.h"
#include "yqFramework/ModuleFactories.h"

namespace comm {
namespace {

// Compared with the command of an incoming task in set_data, and handed back as the first argument
// of "task_result" when a relocation ends.
constexpr int kGlimpseRelocateCommand = 1;
constexpr std::int64_t kGlimpsePeerPollMs = 5;
// An acknowledgement is noticed at the end of a sleep of this length, so a map change takes at
// least about 50 ms once sent.
constexpr std::int64_t kGlimpseAckPollMs = 50;
constexpr std::int64_t kGlimpseWaitLineMs = 1000;
// No site map reaches this far from its origin: a pose beyond it is a broken or hostile value.
constexpr double kGlimpseMaxPoseM = 10000.0;
constexpr double kGlimpseMaxTheta = 2.0 * 3.14159265358979323846;
// The fault levels the robot's exception table uses (0 clears).
constexpr int kGlimpseMinLevel = 0;
constexpr int kGlimpseMaxLevel = 3;

// The wait time-out of the link, read once per handler from [Glimpse] wait_timeout (seconds).
struct stGlimpseLinkSettings {
    int wait_timeout = GlimpseServer::kDefaultWaitTimeoutS;
};

// [Glimpse] wait_timeout: seconds; absent, unreadable or below 1: the default.
bool parseGlimpseLinkSettings(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    // Starts from the default, so a missing group, a missing key, text such as "abc" (ok is false)
    // and a value of 0 all leave 30 s. The out value is filled in each of these cases, which is
    // why the parser reports success throughout.
    stGlimpseLinkSettings settings;
    QMap<QString, QVariant> const group = groups.value(QStringLiteral("Glimpse")).toMap();
    bool ok = false;
    int const seconds = group.value(QStringLiteral("wait_timeout")).toInt(&ok);
    if (ok && seconds >= 1) settings.wait_timeout = seconds;
    out = VosVariant(settings);
    return true;
}

framework::ModuleImpl* createGlimpseServer(QString const& /*name*/) { return new GlimpseServer(); }

// A namespace-scope constant: its constructor registers the creator under kName during static
// initialization, so nothing in this code calls createGlimpseServer directly.
common::ClassRegistrar<framework::MemModuleFactory> const GlimpseServerRegister(GlimpseServer::kName,
                                                                                &createGlimpseServer);

// Fills in only the empty functions. A caller can replace the clock and the sleep to run the waits
// without real time passing, and the rest of the class may call both without testing them for
// null.
GlimpseServerOptions glimpseServerDefaults(GlimpseServerOptions options) {
    if (!options.steadyMs) options.steadyMs = &DataHandler::steadyMs;
    if (!options.sleepMs) {
        options.sleepMs = [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    }
    return options;
}

// The limits themselves are accepted: x = 10000 passes and x = 10000.5 does not. A NaN fails too,
// because comparisons with it are false; callers test glimpseFinite first so that the log line
// names the right cause.
bool glimpseInBounds(double x, double y, double theta) {
    return std::fabs(x) <= kGlimpseMaxPoseM && std::fabs(y) <= kGlimpseMaxPoseM && std::fabs(theta) <= kGlimpseMaxTheta;
}

bool glimpseFinite(double x, double y, double theta) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(theta);
}

void glimpseWaitLine(std::string const& text) {
    DataHandler::logout(common::info, text);
    std::cout << text << std::endl;
}

}  // namespace

// The time-out is computed from m_options, not from the moved-from parameter, which works because
// m_options is declared before m_waitTimeoutMs. An explicit 0 is kept and makes a wait give up at
// once when no peer is there; a negative value means 30 * 1000 = 30000 ms until initialize reads
// the setting.
GlimpseServer::GlimpseServer(GlimpseServerOptions options)
    : DataHandler(QString::fromLatin1(kName)),
      m_options(glimpseServerDefaults(std::move(options))),
      m_waitTimeoutMs(m_options.waitTimeoutMs >= 0 ? m_options.waitTimeoutMs
                                                   : static_cast<std::int64_t>(kDefaultWaitTimeoutS) * 1000) {
    register_interface("task", &GlimpseServer::set_task, this);
    register_interface("odometry", &GlimpseServer::update_odometry, this);
    register_interface("laser", &GlimpseServer::update_laser, this);
    register_interface("loc_state", &GlimpseServer::update_laser_pose, this);
    register_interface("dock_loc_state", &GlimpseServer::update_dock_state, this);
    register_interface("change_map", &GlimpseServer::change_map, this);
    register_interface("lift_status", &GlimpseServer::update_lift_height, this);
    register_interface("dock_target", &GlimpseServer::update_dock_target, this);
    // Names the same watchdog entry that relocationResult and enginePose feed after they publish a
    // pose. A dropped pose does not feed it.
    framework::ModuleImpl::call(YQ_SENDER, std::string("add_to_watcher"), std::string("loc_state"), 300);
}

GlimpseServer::~GlimpseServer() = default;

int GlimpseServer::initialize() {
    // A time-out given in the options wins over the configuration. Otherwise the parser is
    // registered before the group is asked for, and settings already holds the default in case
    // nothing is read.
    if (m_options.waitTimeoutMs < 0) {
        common::ConfigReader::instance().registerParser(QStringLiteral("Glimpse"), &parseGlimpseLinkSettings);
        stGlimpseLinkSettings settings;
        common::ConfigReader::instance().getConfigByCode(QStringLiteral("Glimpse"), settings);
        // Widened before the multiplication: 3000000 s would give 3000000000 ms, more than a
        // 32-bit int holds.
        m_waitTimeoutMs = static_cast<std::int64_t>(settings.wait_timeout) * 1000;
    }
    return 0;
}

bool GlimpseServer::relocating() const {
    std::lock_guard<std::mutex> lock(m_relocLock);
    return m_relocActive;
}

// The id is read at the moment of sending, so after a change of engine the next value goes to the
// new connection without further work by the callers.
void GlimpseServer::sendToPeer(VosVariant const& value) {
    send_data(value, static_cast<unsigned long>(m_clientId.load()), comm::MODE_SERVER);
}

void GlimpseServer::set_task(stTask const& task) { set_data(VosVariant(task)); }

// Forwards the state, then keeps a copy because enginePose takes its speeds from the latest
// odometry. The send comes before the lock, so a slow connection cannot hold up enginePose.
void GlimpseServer::update_odometry(algo::RobotState const& state) {
    set_data(VosVariant(state));
    std::unique_lock<std::shared_mutex> lock(m_odomLock);
    m_odometry = state;
}

void GlimpseServer::update_laser(std::shared_ptr<algo::LaserItem> const& scan) {
    if (scan && scan->location > 0) set_data(VosVariant(scan));
}

// Cut down to its oriented-point part on purpose: the codec chooses the message by the held type,
// and a full RobotState would travel as odometry.
void GlimpseServer::update_laser_pose(algo::RobotState const& state) {
    set_data(VosVariant(static_cast<algo::orientedpoint<double, double> const&>(state)));
}

// The leading int tells apart two messages of the same type: 0 here for the docking state, 1 in
// update_dock_target.
void GlimpseServer::update_dock_state(algo::RobotState const& state) {
    set_data(VosVariant(std::tuple<int, algo::RobotState>(0, state)));
}

void GlimpseServer::change_map(std::string const& name) {
    visLocation::mapChange change;
    change.flag = true;
    change.mapName = name;
    change.module_name = "loc2d";
    set_data(VosVariant(change));
}

// The conversion selects the message as well, since the codec knows the lift height by the type
// unsigned int.
void GlimpseServer::update_lift_height(int const& height) { set_data(VosVariant(static_cast<unsigned int>(height))); }

void GlimpseServer::update_dock_target(algo::orientedpoint<double, double> const& pose) {
    set_data(VosVariant(std::tuple<int, algo::RobotState>(1, algo::RobotState(pose))));
}

// Routes by held type. A relocation task starts the candidate loop, three other task commands pass
// through, and remaining tasks are ignored; a map change blocks until it is answered or timed out;
// everything else is sent on. The return value is 0 on each path, so it does not tell whether a
// map change was acknowledged.
int GlimpseServer::set_data(VosVariant const& value) {
    if (value.IsType<stTask>()) {
        stTask const& task = value.Data<stTask>();
        if (task.command == kGlimpseRelocateCommand) {
            auto const extends = stRelocateExtends::of(task);
            {
                // A new relocation task replaces a running one as a whole. The index starts at -1
                // because send_reloc_pose advances before it reads, and a task without extends
                // leaves an empty list, which that call reports as failed at once. The block must
                // close before the call, since send_reloc_pose locks the same non-recursive mutex.
                std::lock_guard<std::mutex> lock(m_relocLock);
                m_taskId = task.task_id;
                m_relocPoses = extends ? extends->candidates : std::vector<algo::RobotPoseWithCov>();
                m_relocIndex = -1;
                m_relocActive = true;
            }
            send_reloc_pose();
        } else if (task.command == 99 || task.command == 2201 || task.command == 2202) {
            sendToPeer(value);
        }
        return 0;
    }
    if (value.IsType<visLocation::mapChange>()) {
        mapChange(value);
        return 0;
    }
    sendToPeer(value);
    return 0;
}

int GlimpseServer::initial() { return waitForPeer(m_options.steadyMs() + m_waitTimeoutMs); }

int GlimpseServer::waitForPeer(std::int64_t deadline) {
    // Set one interval back so that the first pass writes its line immediately: at 10000 ms
    // lastLine is 9000, and the difference already reaches 1000.
    std::int64_t lastLine = m_options.steadyMs() - kGlimpseWaitLineMs;
    // The peer is tested before the deadline, so an engine that is already connected gives 0 even
    // if the deadline has passed.
    while (m_clientId.load() == 0) {
        std::int64_t const now = m_options.steadyMs();
        if (now >= deadline || DataHandler::stopping()) return -1;
        if (now - lastLine >= kGlimpseWaitLineMs) {
            glimpseWaitLine("wait for glimpse client connect");
            lastLine = now;
        }
        m_options.sleepMs(kGlimpsePeerPollMs);
    }
    return 0;
}

// Must not run on the connection's thread: on_data clears the flag there, and the acknowledgement
// could not be delivered while this loop holds that thread.
void GlimpseServer::mapChange(VosVariant const& value) {
    std::string const name = value.Data<visLocation::mapChange>().mapName;
    // One wait time covers both waits: a peer that connects late and never answers does not add a
    // second wait to the map load.
    std::int64_t const start = m_options.steadyMs();
    // With a limit of 30000 ms, a peer that connects after 20000 ms leaves 10000 ms for the
    // acknowledgement, because the loop below measures from the same start.
    if (waitForPeer(start + m_waitTimeoutMs) != 0) {
        logout(common::error, "GlimpseServer: map change to " + name +
                                  " not sent: no visual-localization engine connected within " +
                                  std::to_string(m_waitTimeoutMs / 1000) + " s");
        return;
    }
    // Raised before the send. An engine that answers quickly could otherwise clear the flag first,
    // and setting it afterwards would wait for an answer already received.
    m_mapChangeWait = 1;
    sendToPeer(value);
    std::cout << "wait for change_map" << std::endl;
    std::int64_t lastLine = m_options.steadyMs();
    while (m_mapChangeWait.load() != 0) {
        m_options.sleepMs(kGlimpseAckPollMs);
        std::int64_t const now = m_options.steadyMs();
        // Tested again after the sleep and ahead of the time-out, so an acknowledgement that
        // arrives during the last sleep counts as success.
        if (m_mapChangeWait.load() == 0) break;
        if (now - start >= m_waitTimeoutMs || DataHandler::stopping()) {
            // Lowered by hand so that mapChangeWaiting does not go on reporting a wait that has
            // been given up.
            m_mapChangeWait = 0;
            logout(common::error, "GlimpseServer: map change to " + name +
                                      " not acknowledged by the visual-localization engine within " +
                                      std::to_string(m_waitTimeoutMs / 1000) + " s");
            return;
        }
        if (now - lastLine >= kGlimpseWaitLineMs) {
            glimpseWaitLine("wait for change_map");
            lastLine = now;
        }
    }
}

// Moves to the next candidate, called once when the task starts and again after each failed
// result. With two candidates the index goes 0, 1, then 2, which is past the end: the relocation
// is closed and reported as failed. Id and candidate are copied under the lock, so a task arriving
// meanwhile cannot change them during the calls below.
void GlimpseServer::send_reloc_pose() {
    bool exhausted = false;
    std::string id;
    algo::RobotPoseWithCov candidate;
    {
        std::lock_guard<std::mutex> lock(m_relocLock);
        ++m_relocIndex;
        id = m_taskId;
        if (m_relocIndex < 0 || static_cast<size_t>(m_relocIndex) >= m_relocPoses.size()) {
            exhausted = true;
            m_relocActive = false;
        } else {
            candidate = m_relocPoses[static_cast<size_t>(m_relocIndex)];
        }
    }
    if (exhausted) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("location_flag"), common::LOCATE_FAILED);
        // The second number is the outcome: 1 for failure here, 0 for success in relocationResult.
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), kGlimpseRelocateCommand, 1, id);
        return;
    }
    // Announced before the candidate is sent, because the answer arrives on another thread and its
    // LOCATED must not be overwritten by a late LOCATING.
    framework::ModuleImpl::call(YQ_SENDER, std::string("location_flag"), common::LOCATING);
    visLocation::location location;
    location.pose = candidate;
    sendToPeer(VosVariant(location));
}

// Each kind of line has its own throttle, so a flood of one kind does not hide another. The count
// of lines held back is added to the next one that passes, for example " (4 more dropped)".
void GlimpseServer::dropLine(common::LogThrottle& throttle, std::string const& text) {
    std::uint64_t held = 0;
    if (!throttle.pass(m_options.steadyMs(), held)) return;
    logout(common::warn, text + (held > 0 ? " (" + std::to_string(held) + " more dropped)" : ""));
}

void GlimpseServer::relocationResult(VosVariant const& value) {
    visLocation::relocation const& r = value.Data<visLocation::relocation>();
    // Only a success has its pose used, so only then is it checked; a failure with meaningless
    // coordinates still moves on to the next candidate.
    if (r.success && !glimpseFinite(r.x, r.y, r.theta)) {
        dropLine(m_badResults, "GlimpseServer: relocation result with a non-finite pose dropped");
        return;
    }
    if (r.success && !glimpseInBounds(r.x, r.y, r.theta)) {
        dropLine(m_badResults, "GlimpseServer: relocation result out of bounds dropped");
        return;
    }
    bool active = false;
    std::string id;
    {
        // Testing and clearing the flag under one lock lets a single success through: a second one
        // finds no active relocation and is dropped as late. A failure leaves the flag set, since
        // send_reloc_pose decides whether the list is finished.
        std::lock_guard<std::mutex> lock(m_relocLock);
        active = m_relocActive;
        id = m_taskId;
        if (active && r.success) m_relocActive = false;
    }
    if (!active) {
        dropLine(m_lateResults, std::string("GlimpseServer: relocation result (") +
                                    (r.success ? "success" : "failure") + ") ignored: no relocation runs");
        return;
    }
    if (!r.success) {
        send_reloc_pose();
        return;
    }
    algo::RobotState state(algo::orientedpoint<double, double>(r.x, r.y, r.theta), algo::RobotSpeed(), r.timestamp);
    framework::ModuleImpl::call(YQ_SENDER, std::string("loc_state"), state);
    framework::ModuleImpl::call(YQ_SENDER, std::string("feed_dog"), std::string("loc_state"));
    framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), kGlimpseRelocateCommand, 0, id);
    framework::ModuleImpl::call(YQ_SENDER, std::string("location_flag"), common::LOCATED);
}

void GlimpseServer::enginePose(VosVariant const& value) {
    visLocation::pose const& p = value.Data<visLocation::pose>();
    if (!glimpseFinite(p.x, p.y, p.theta)) {
        dropLine(m_badPoses, "GlimpseServer: pose with a non-finite value dropped");
        return;
    }
    if (!glimpseInBounds(p.x, p.y, p.theta)) {
        dropLine(m_badPoses, "GlimpseServer: pose out of bounds dropped (" + std::to_string(p.x) + ", " +
                                 std::to_string(p.y) + ", " + std::to_string(p.theta) + ")");
        return;
    }
    algo::RobotState state(algo::orientedpoint<double, double>(p.x, p.y, p.theta), algo::RobotSpeed(), p.timestamp);
    {
        // The engine's pose record has no speeds, so the latest odometry supplies them. A shared
        // lock is enough for reading, and it ends before the bus calls.
        std::shared_lock<std::shared_mutex> lock(m_odomLock);
        state.vx = m_odometry.vx;
        state.vy = m_odometry.vy;
        state.w = m_odometry.w;
    }
    framework::ModuleImpl::call(YQ_SENDER, std::string("loc_state"), state);
    framework::ModuleImpl::call(YQ_SENDER, std::string("feed_dog"), std::string("loc_state"));
}

// Decides whether a sender is heard and may promote it. With a limit of 30000 ms and an engine
// last heard at 5000, a waiting connection that sends at 35000 is refused and one that sends at
// 35001 takes over. Using the later of heardMs and currentSinceMs gives a connection promoted
// after a long silence a full limit of its own.
bool GlimpseServer::hearFrom(std::uint64_t client) {
    std::int64_t const now = m_options.steadyMs();
    std::string line;
    {
        std::lock_guard<std::mutex> lock(m_peersLock);
        std::uint64_t const engine = m_clientId.load();
        Peer* from = nullptr;
        Peer const* current = nullptr;
        for (Peer& peer : m_peers) {
            if (peer.id == client) from = &peer;
            if (peer.id == engine) current = &peer;
        }
        // A connection this handler never saw connect (or forgot) is never heard.
        if (from == nullptr || client == 0) return false;
        // Recorded for waiting connections too, even when the value itself is then refused.
        from->heardMs = now;
        if (client == engine) return true;
        // The current engine keeps its place while it has spoken, or became current, within the limit.
        if (current != nullptr && now - std::max(current->heardMs, current->currentSinceMs) <= m_waitTimeoutMs) {
            return false;
        }
        from->currentSinceMs = now;
        m_clientId = client;
        line = "GlimpseServer: connection " + std::to_string(client) + " is the engine now (connection " +
               std::to_string(engine) + " silent for more than " + std::to_string(m_waitTimeoutMs / 1000) + " s)";
    }
    logout(common::warn, line);
    return true;
}

void GlimpseServer::on_data(VosVariant const& value, unsigned long client) {
    // Checked before hearFrom, so an empty value neither counts as a sign of life nor makes a
    // waiting connection current.
    if (value.IsEmpty()) return;
    if (!hearFrom(static_cast<std::uint64_t>(client))) {
        // Only the engine's connection (the one the robot streams to) speaks for the engine; what another
        // accepted connection sends changes nothing.
        dropLine(m_strangers, "GlimpseServer: data from connection " + std::to_string(client) +
                                  " dropped (the engine is connection " + std::to_string(m_clientId.load()) + ")");
        return;
    }
    if (value.IsType<visLocation::relocation>()) {
        relocationResult(value);
    } else if (value.IsType<visLocation::pose>()) {
        enginePose(value);
    } else if (value.IsType<visLocation::mapChange>()) {
        // Ends the wait loop in mapChange, which polls this flag on the caller's thread.
        m_mapChangeWait = 0;
    } else if (value.IsType<visLocation::exception>()) {
        int const sent = static_cast<int>(value.Data<visLocation::exception>().level);
        // For example, -2 becomes 0 and 7 becomes 3. The fault is still reported with the clamped
        // level, not dropped.
        int const level = std::min(std::max(sent, kGlimpseMinLevel), kGlimpseMaxLevel);
        if (level != sent) {
            dropLine(m_badLevels, "GlimpseServer: fault level " + std::to_string(sent) + " of the engine clamped to " +
                                      std::to_string(level));
        }
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), kEngineFaultCode, level);
    } else if (value.IsType<QRDetectorResult>()) {
        QRDetectorResult const result = value.Data<QRDetectorResult>();
        framework::ModuleImpl::call(YQ_SENDER, std::string("qr_detect"), result);
    } else if (value.IsType<stTaskResult>()) {
        stTaskResult const result = value.Data<stTaskResult>();
        framework::ModuleImpl::call(YQ_SENDER, std::string("task_result"), result);
    }
}

void GlimpseServer::on_status(comm::emNetStatus status, unsigned long client) {
    std::uint64_t const id = static_cast<std::uint64_t>(client);
    // Id 0 stands for "no engine" in m_clientId, so it can never be a connection's own id here.
    if (id == 0 || (status != comm::NET_CONNECTED && status != comm::NET_DISCONNECTED)) return;
    std::int64_t const now = m_options.steadyMs();
    std::string line;
    common::LogLevel level = common::info;
    {
        std::lock_guard<std::mutex> lock(m_peersLock);
        std::uint64_t const engine = m_clientId.load();
        auto const found = std::find_if(m_peers.begin(), m_peers.end(), [id](Peer const& p) { return p.id == id; });
        if (status == comm::NET_CONNECTED) {
            // A repeated connect of the current engine only renews its order; its times stay, so
            // it is not treated as never heard.
            if (found != m_peers.end() && id == engine) {
                found->order = ++m_peerOrder;
                return;
            }
            // A known waiting connection is removed and added again below as new, with heardMs
            // back at -1. The search for the engine's entry comes after this, because erase
            // invalidates iterators.
            if (found != m_peers.end()) m_peers.erase(found);
            auto const current =
                std::find_if(m_peers.begin(), m_peers.end(), [engine](Peer const& p) { return p.id == engine; });
            // A newcomer takes the place of an engine that has not been heard from within the silence limit
            // (the wait time-out: the engine may stay quiet that long while it loads a map) or never spoke;
            // an engine that speaks keeps its place against a second connection.
            bool const take = engine == 0 || current == m_peers.end() || current->heardMs < 0 ||
                              now - current->heardMs > m_waitTimeoutMs;
            // With 8 entries, the waiting one with the lowest order goes and the newcomer makes 8
            // again. The engine's entry is skipped even when it is about to lose its place. The
            // iterator current is not used from here on, as the erase may invalidate it.
            if (m_peers.size() >= kMaxConnections) {
                // Full: forget the oldest waiting connection (it stays open, unheard).
                auto oldest = m_peers.end();
                for (auto it = m_peers.begin(); it != m_peers.end(); ++it) {
                    if (it->id != engine && (oldest == m_peers.end() || it->order < oldest->order)) oldest = it;
                }
                if (oldest != m_peers.end()) m_peers.erase(oldest);
            }
            Peer peer;
            peer.id = id;
            peer.order = ++m_peerOrder;
            peer.currentSinceMs = now;
            m_peers.push_back(peer);
            if (take) {
                m_clientId = id;
                // The first engine to connect replaces nobody, so line stays empty and nothing is
                // logged.
                if (engine != 0) {
                    line = "GlimpseServer: connection " + std::to_string(id) + " is the engine now (connection " +
                           std::to_string(engine) + " not heard from)";
                }
            } else {
                level = common::warn;
                line = "GlimpseServer: connection " + std::to_string(id) + " waits (the engine is connection " +
                       std::to_string(engine) + ")";
            }
        } else {
            if (found != m_peers.end()) m_peers.erase(found);
            // Only the current engine leaving hands the place on, to the newest waiting connection (a
            // restarted engine whose new connection came before the old one closed).
            if (id != engine) return;
            // Picks the highest order, not the connection heard last: of waiting entries with
            // orders 3 and 5, the one with 5 takes over.
            auto newest = m_peers.end();
            for (auto it = m_peers.begin(); it != m_peers.end(); ++it) {
                if (newest == m_peers.end() || it->order > newest->order) newest = it;
            }
            if (newest == m_peers.end()) {
                // Back to no engine: waitForPeer blocks again, and the next connection becomes
                // current at once.
                m_clientId = 0;
                return;
            }
            // Restarts the silence limit for hearFrom, so the time spent waiting does not count
            // against the new engine.
            newest->currentSinceMs = now;
            m_clientId = newest->id;
            line = "GlimpseServer: connection " + std::to_string(newest->id) + " is the engine now (connection " +
                   std::to_string(id) + " closed)";
        }
    }
    if (!line.empty()) logout(level, line);
}

}  // namespace comm
