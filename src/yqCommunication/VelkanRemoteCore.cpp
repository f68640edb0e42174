// velkan::VelkanRemoteCore: queue, worker, login, long connection and dispatch of the remote link.
#include "yqCommunication/VelkanRemoteCore.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QPasswordDigestor>

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "JsonMaker/JsonMaker.h"
#include "yqCommunication/VelkanRemoteSlots.h"

namespace velkan {

char const* const VelkanSettings::kDefaultUser = "root";
char const* const VelkanSettings::kDefaultPassword = "Morlek@802731";

namespace {

constexpr int kVkKeyBytes = 32;
constexpr char const* kVkHashPrefix = "pbkdf2-sha256";

std::string vkOsRandomBytes(std::size_t n) {
    std::string bytes(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        ssize_t const r = ::getrandom(&bytes[got], n - got, 0);
        if (r <= 0) continue;  // interrupted; the kernel's pool never runs dry once seeded
        got += static_cast<std::size_t>(r);
    }
    return bytes;
}

std::int32_t vkRandomUserId() {
    for (;;) {
        std::string const b = vkOsRandomBytes(4);
        std::uint32_t v = 0;
        for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
        v &= 0x7FFFFFFFu;
        if (v >= 2) return static_cast<std::int32_t>(v);
    }
}

std::string vkHex(std::string const& bytes) {
    return QByteArray(bytes.data(), static_cast<int>(bytes.size())).toHex().toStdString();
}

// Hex digits, ':' separators allowed; no value for anything else.
std::optional<std::string> vkUnhex(std::string text) {
    std::string digits;
    for (char c : text) {
        if (c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    return QByteArray::fromHex(QByteArray::fromStdString(digits)).toStdString();
}

std::string vkDerive(std::string const& password, std::string const& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, QByteArray::fromStdString(password),
                                              QByteArray::fromStdString(salt), iterations, kVkKeyBytes)
        .toStdString();
}

std::string vkHexU32(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

std::optional<PasswordHash> PasswordHash::parse(std::string const& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, '$');) parts.push_back(part);
    if (parts.size() != 4 || parts[0] != kVkHashPrefix) return std::nullopt;
    char* end = nullptr;
    long const iterations = std::strtol(parts[1].c_str(), &end, 10);
    if (end == parts[1].c_str() || *end != '\0' || iterations < 1000 || iterations > 10000000) return std::nullopt;
    std::optional<std::string> salt = vkUnhex(parts[2]);
    std::optional<std::string> key = vkUnhex(parts[3]);
    if (!salt || !key || key->size() != static_cast<std::size_t>(kVkKeyBytes)) return std::nullopt;
    PasswordHash hash;
    hash.iterations = static_cast<int>(iterations);
    hash.salt = *salt;
    hash.key = *key;
    return hash;
}

PasswordHash PasswordHash::make(std::string const& password, int iterations) {
    PasswordHash hash;
    hash.iterations = iterations;
    hash.salt = vkOsRandomBytes(16);
    hash.key = vkDerive(password, hash.salt, iterations);
    return hash;
}

bool PasswordHash::matches(std::string const& password) const {
    if (iterations <= 0 || key.empty()) return false;
    std::string const derived = vkDerive(password, salt, iterations);
    if (derived.size() != key.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(derived[i] ^ key[i]);
    return diff == 0;
}

std::string PasswordHash::text() const {
    return std::string(kVkHashPrefix) + "$" + std::to_string(iterations) + "$" + vkHex(salt) + "$" + vkHex(key);
}

VelkanRemoteCore::VelkanRemoteCore(VelkanSettings settings, VelkanPorts ports, std::string robotId)
    : m_settings(std::move(settings)), m_ports(std::move(ports)), m_robotId(std::move(robotId)) {
    if (!m_ports.now) {
        m_ports.now = [] {
            return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        };
    }
    if (!m_ports.steadyMs) {
        m_ports.steadyMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    if (!m_ports.allocateAuth) m_ports.allocateAuth = [] { return false; };
    if (!m_ports.sleepMs) m_ports.sleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    if (!m_ports.randomUserId) m_ports.randomUserId = &vkRandomUserId;
    std::optional<PasswordHash> configured;
    if (!m_settings.passwordHash.empty()) {
        configured = PasswordHash::parse(m_settings.passwordHash);
        if (!configured) {
            // A mistyped setting must not open the link with the built-in password: nobody logs in.
            log(common::error,
                "登录密码设置无效 (expected pbkdf2-sha256$<iterations>$<salt hex>$<key hex>): no login is accepted");
        }
        m_password = configured.value_or(PasswordHash{});
    } else {
        m_defaultPassword = true;
        m_password = PasswordHash::make(VelkanSettings::kDefaultPassword);
        log(common::warn,
            "remote link login uses the built-in password: set a password hash for user " + m_settings.user);
    }
}

VelkanRemoteCore::~VelkanRemoteCore() { stop(); }

void VelkanRemoteCore::log(common::LogLevel level, std::string const& text) const {
    if (m_ports.log) m_ports.log(level, text);
}

void VelkanRemoteCore::broadcastException(int level) {
    if (m_ports.exception) m_ports.exception(121, level);
}

void VelkanRemoteCore::start() {
    std::lock_guard<std::mutex> lock(m_requestLock);
    if (m_worker.joinable()) return;
    m_stop = false;
    m_worker = std::thread(&VelkanRemoteCore::ProcessThread, this);
}

void VelkanRemoteCore::stop() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        m_stop = true;
        worker.swap(m_worker);
    }
    m_newRequest.notify_all();
    m_taskCond.notify_all();  // a task or fetch wait ends now
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    if (worker.joinable()) worker.detach();  // stop() from the worker itself: it ends on its own
}

bool VelkanRemoteCore::running() const {
    std::lock_guard<std::mutex> lock(m_requestLock);
    return m_worker.joinable();
}

void VelkanRemoteCore::addCommand(std::string const& cmdType, CommandOp op) {
    m_commands.emplace(cmdType, std::move(op));
}

void VelkanRemoteCore::ProcessThread() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_requestLock);
            if (m_stop) return;
        }
        runOnce(1000);
    }
}

bool VelkanRemoteCore::runOnce(int waitMs) {
    if (CheckHeartBeatTimeout()) {
        log(common::info, "长时间无操作 断开连接");
        CloseOldConn();
    }
    std::optional<std::int64_t> const due = closeDue();
    std::optional<VKSdkClientFrame> frame = GetLatestFrame();
    if (!frame) {
        WaitNewControlReq(due ? static_cast<int>(std::min<std::int64_t>(waitMs, *due)) : waitMs);
        return false;
    }
    ApplyReq(*frame);
    return true;
}

void VelkanRemoteCore::RecvOneFrame(VKSdkClientFrame&& frame, std::uint64_t connection) {
    if (frame.msg_type == kMsgConnected || frame.msg_type == kMsgDisconnected) {
        // These types are the transport's own events; a peer that writes one in a frame is not heard.
        log(common::warn, "connection event type on the wire dropped: msg_type:" + vkHexU32(frame.msg_type) +
                              " id:" + vkHexU32(connection));
        return;
    }
    std::string line = "msg_type:" + vkHexU32(frame.msg_type) + " seq:" + vkHexU32(frame.seq) +
                       " id:" + vkHexU32(connection) + " recv_time:" + TimePoint2Str(frame.recv_time);
    // A login carries the password: its JSON never reaches a log.
    line += frame.msg_type == kMsgLogin ? std::string(" json:<login>") : " json:" + frame.json;
    log(common::info, line);
    frame.socket_id = connection;
    InsertNewReq(std::move(frame));
}

std::optional<std::int64_t> VelkanRemoteCore::closeDue() {
    std::int64_t const now = m_ports.steadyMs();
    std::optional<std::int64_t> next;
    auto const nearer = [&](std::int64_t at) {
        std::int64_t const left = std::max<std::int64_t>(0, at - now);
        if (!next || left < *next) next = left;
    };
    for (auto it = m_closing.begin(); it != m_closing.end();) {
        if (it->second > now) {
            nearer(it->second);
            ++it;
            continue;
        }
        std::uint64_t const connection = it->first;
        it = m_closing.erase(it);
        close(connection);
    }
    std::int64_t const idleMs = 1000LL * m_settings.loginIdleSeconds;
    std::vector<std::uint64_t> idle;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        for (auto const& [connection, open] : m_open) {
            if (m_conn && m_conn->socket_id == connection) continue;
            if (m_closing.count(connection) != 0) continue;
            if (now - open.openedMs >= idleMs) {
                idle.push_back(connection);
            } else {
                nearer(open.openedMs + idleMs);
            }
        }
    }
    for (std::uint64_t connection : idle) {
        log(common::info, "connection " + std::to_string(connection) + " closed: no long connection within " +
                              std::to_string(m_settings.loginIdleSeconds) + " s");
        close(connection);
    }
    return next;
}

std::string VelkanRemoteCore::peerOf(std::uint64_t connection) {
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        auto const found = m_open.find(connection);
        if (found != m_open.end()) return found->second.peer;
    }
    return m_ports.peerAddress ? m_ports.peerAddress(connection) : std::string();
}

void VelkanRemoteCore::connectionOpened(std::uint64_t connection) {
    // The address is read while the connection surely exists: a peer that leaves right after its
    // login frame is still counted under its own address.
    OpenConnection open;
    open.openedMs = m_ports.steadyMs();
    if (m_ports.peerAddress) open.peer = m_ports.peerAddress(connection);
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        m_open[connection] = std::move(open);
    }
    VKSdkClientFrame frame;
    frame.msg_type = kMsgConnected;
    frame.socket_id = connection;
    InsertNewReq(std::move(frame));
}

void VelkanRemoteCore::connectionClosed(std::uint64_t connection) {
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        m_open.erase(connection);
    }
    VKSdkClientFrame frame;
    frame.msg_type = kMsgDisconnected;
    frame.socket_id = connection;
    InsertNewReq(std::move(frame));
}

void VelkanRemoteCore::InsertNewReq(VKSdkClientFrame&& frame) {
    std::uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        // A closed connection must still reach the worker, or the long connection outlives its socket.
        if (m_queue.size() < static_cast<std::size_t>(m_settings.maxQueuedFrames) ||
            frame.msg_type == kMsgDisconnected) {
            m_queue.push_front(std::move(frame));
            m_newRequest.notify_one();
            return;
        }
        dropped = ++m_dropped;
    }
    std::uint64_t held = 0;
    if (m_dropLog.pass(m_ports.steadyMs(), held)) {
        log(common::warn, "request queue full (" + std::to_string(m_settings.maxQueuedFrames) +
                              " frames): new frame dropped, " + std::to_string(dropped) + " dropped so far");
    }
}

std::optional<VKSdkClientFrame> VelkanRemoteCore::GetLatestFrame() {
    std::lock_guard<std::mutex> lock(m_requestLock);
    if (m_queue.empty()) return std::nullopt;
    VKSdkClientFrame frame = std::move(m_queue.back());
    m_queue.pop_back();
    return frame;
}

bool VelkanRemoteCore::WaitNewControlReq(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_requestLock);
    if (m_stop) return false;
    return m_newRequest.wait_for(lock, std::chrono::milliseconds(milliseconds)) == std::cv_status::no_timeout;
}

std::size_t VelkanRemoteCore::queuedFrames() const {
    std::lock_guard<std::mutex> lock(m_requestLock);
    return m_queue.size();
}

std::uint64_t VelkanRemoteCore::droppedFrames() const {
    std::lock_guard<std::mutex> lock(m_requestLock);
    return m_dropped;
}

ControlCmdOpt VelkanRemoteCore::ParseControlCmd(VKSdkClientFrame const& frame) {
    ControlReq req;
    bool const ok = JsonMaker::Maker::JsonToObject(req, frame.json);
    std::string const where = "frame_seq:" + std::to_string(frame.seq) + " usr_id:" + std::to_string(frame.usr_id) +
                              " timestap:" + TimePoint2Str(frame.recv_time);
    if (!ok || req.msg_param.empty()) {
        log(common::info, where + " err json:\n" + frame.json);
        return std::nullopt;
    }
    if (req.msg_param.size() > 1) {
        log(common::info, "不支持多指令 " + where + " err_param_size=" + std::to_string(req.msg_param.size()) +
                              " err json:\n" + frame.json);
        return std::nullopt;
    }
    ControlCmd cmd = std::move(req.msg_param.front());
    cmd.recv_time = frame.recv_time;
    return cmd;
}

ControlCmdOpt VelkanRemoteCore::FindNextSameFrame(ControlCmd const& cmd, std::deque<VKSdkClientFrame>& queue,
                                                  std::optional<std::uint64_t> connection) {
    for (auto it = queue.end(); it != queue.begin();) {
        --it;
        if (connection && it->socket_id != *connection) continue;
        if (it->json.find(cmd.cmd_type) == std::string::npos) continue;
        ControlCmdOpt found = ParseControlCmd(*it);
        if (!found) continue;
        std::uint32_t const seq = it->seq;
        queue.erase(it);
        log(common::info, cmd.cmd_type + " 开始处理 time:" + TimePoint2Str(found->recv_time) +
                              " tmp_size:" + std::to_string(queue.size()) + " id:" + std::to_string(seq));
        return found;
    }
    return std::nullopt;
}

ControlCmdOpt VelkanRemoteCore::FindLatestSameFrame(ControlCmd const& cmd, std::deque<VKSdkClientFrame>& queue,
                                                    std::optional<std::uint64_t> connection) {
    ControlCmdOpt kept = FindNextSameFrame(cmd, queue, connection);
    if (!kept) return std::nullopt;
    std::size_t const n = queue.size();
    for (std::size_t i = 0; i < n; ++i) {
        ControlCmdOpt next = FindNextSameFrame(cmd, queue, connection);
        if (!next) break;
        kept = std::move(next);
    }
    log(common::info, cmd.cmd_type + " 发现最先包 time:" + TimePoint2Str(kept->recv_time));
    return kept;
}

void VelkanRemoteCore::RemoveOldSameFrame(ControlCmd const& cmd, time_point threshold,
                                          std::deque<VKSdkClientFrame>& queue,
                                          std::optional<std::uint64_t> connection) {
    for (auto it = queue.end(); it != queue.begin();) {
        --it;
        if (connection && it->socket_id != *connection) continue;
        if (it->recv_time < threshold && it->json.find(cmd.cmd_type) != std::string::npos) {
            log(common::info, cmd.cmd_type + " 不处理超时包 time:" + TimePoint2Str(it->recv_time) +
                                  " 最小时间戳:" + TimePoint2Str(threshold));
            it = queue.erase(it);
        }
    }
}

void VelkanRemoteCore::ApplyReq(VKSdkClientFrame const& frame) {
    if (frame.msg_type != kMsgDisconnected && m_closing.count(frame.socket_id) != 0) {
        // The connection got its login answer and is being closed: what else it sent is not heard.
        std::uint64_t held = 0;
        if (m_closingLog.pass(m_ports.steadyMs(), held)) {
            log(common::info, "frame on closing login connection " + std::to_string(frame.socket_id) + " dropped" +
                                  (held > 0 ? " (" + std::to_string(held) + " more since the last line)" : ""));
        }
        return;
    }
    switch (frame.msg_type) {
        case kMsgConnected:
            // A bare connect (a port scan, a second client before its login) leaves the long connection
            // alone; only a checked long-connection request replaces it.
            log(common::info, "出现新的手动控制请求 socket_id:" + std::to_string(frame.socket_id));
            break;
        case kMsgDisconnected: {
            log(common::info, "socket_id:" + std::to_string(frame.socket_id) + " 收到连接关闭");
            std::uint64_t const current = m_conn ? m_conn->socket_id : 0;
            m_closing.erase(frame.socket_id);
            if (frame.socket_id == current) {
                m_conn.reset();
                log(common::info, "当前连接清空");
            } else {
                log(common::info, "非当前连接");
            }
            ReleaseAuth();
            broadcastException(0);
            break;
        }
        default:
            break;
    }
    if (m_conn && frame.msg_type != kMsgHeartbeat) m_conn->request_time = m_ports.now();
    switch (frame.msg_type) {
        case kMsgLogin:
            ApplyLogin(frame);
            break;
        case kMsgCapability: {
            log(common::info, "收到能力集请求");
            ControlResp answer(m_robotId);
            answer.AddCmdSuccessResp();
            SendResp(frame, answer);
            break;
        }
        case kMsgLongConnection:
            ApplyLongConnection(frame);
            break;
        case kMsgControl:
        case kMsgControlToo: {
            std::uint64_t const expected = m_conn ? m_conn->socket_id : 0;
            if (frame.socket_id != expected) {
                log(common::info,
                    "非预期的socket_id:" + std::to_string(frame.socket_id) + " 预期的id:" + std::to_string(expected));
                close(frame.socket_id);  // SendLoginFailResp: nothing is sent
                break;
            }
            ControlCmdOpt cmd = ParseControlCmd(frame);
            if (!cmd) break;
            log(common::info, "apply frame_seq:" + std::to_string(frame.seq) +
                                  " usr_id:" + std::to_string(frame.usr_id) + "\n json:" + frame.json);
            ApplyCmd(frame, *cmd);
            break;
        }
        case kMsgDisconnect: {
            log(common::info, "收到断开连接请求");
            std::uint64_t const expected = m_conn ? m_conn->socket_id : 0;
            if (frame.socket_id != expected) {
                // Only the client that holds the long connection ends it; another connection that asks
                // is let go itself.
                log(common::info,
                    "非预期的socket_id:" + std::to_string(frame.socket_id) + " 预期的id:" + std::to_string(expected));
                close(frame.socket_id);
                break;
            }
            CloseOldConn();
            ReleaseAuth();
            broadcastException(0);
            break;
        }
        case kMsgHeartbeat:
            UpdateHeartBeat(frame);
            if (CheckHeartBeatTimeout()) {
                log(common::info, "长时间无操作 断开连接");
                close(frame.socket_id);
                ReleaseAuth();
                broadcastException(0);
            }
            break;
        default:
            break;
    }
}

bool VelkanRemoteCore::loginLocked(std::string const& peer) {
    auto const found = m_logins.find(peer);
    return found != m_logins.end() && m_ports.steadyMs() < found->second.lockedUntilMs;
}

void VelkanRemoteCore::loginFailed(std::string const& peer) {
    std::int64_t const now = m_ports.steadyMs();
    // Addresses whose failures have all aged out and that are not locked are forgotten, so the table
    // stays as small as the set of addresses guessing right now.
    constexpr std::size_t kVkMaxPeers = 1024;
    if (m_logins.size() >= kVkMaxPeers) {
        for (auto it = m_logins.begin(); it != m_logins.end();) {
            bool const stale = now >= it->second.lockedUntilMs &&
                               (it->second.failures.empty() || now - it->second.failures.back() >= 60000);
            it = stale ? m_logins.erase(it) : std::next(it);
        }
        // Still full (more addresses guessing at once than the table holds): the first entries go, so
        // no number of addresses grows the table without end.
        while (m_logins.size() >= kVkMaxPeers) m_logins.erase(m_logins.begin());
    }
    PeerLogins& logins = m_logins[peer];
    logins.failures.push_back(now);
    while (!logins.failures.empty() && now - logins.failures.front() >= 60000) logins.failures.pop_front();
    if (static_cast<int>(logins.failures.size()) >= m_settings.loginFailuresPerMinute) {
        logins.lockedUntilMs = now + 1000LL * m_settings.lockoutSeconds;
        logins.failures.clear();
        log(common::warn, std::to_string(m_settings.loginFailuresPerMinute) + " failed logins within a minute from " +
                              (peer.empty() ? std::string("an unknown address") : peer) + ": its logins refused for " +
                              std::to_string(m_settings.lockoutSeconds) + " s");
    }
}

void VelkanRemoteCore::ApplyLogin(VKSdkClientFrame const& frame) {
    log(common::info, "收到登录消息");
    LoginReq req;
    if (!JsonMaker::Maker::JsonToObject(req, frame.json)) {
        req.username.clear();
        req.password.clear();
    }
    std::string const peer = peerOf(frame.socket_id);
    LoginResp answer;
    if (loginLocked(peer)) {
        answer.errCode = "1";
        log(common::warn, "登录请求 user:" + req.username + " refused unchecked: too many failed logins from " + peer);
    } else if (req.username == m_settings.user && m_password.matches(req.password)) {
        answer.usrid = std::to_string(RequestNewUserId());
    } else {
        answer.errCode = "1";
        loginFailed(peer);
    }
    log(common::info, "登录请求 user:" + req.username + " usrid:" + answer.usrid);
    SendResp(frame, answer);
    // The connection is closed 200 ms after its answer, as the protocol has it; the worker goes on
    // meanwhile (runOnce closes it when the time has come).
    m_closing[frame.socket_id] = m_ports.steadyMs() + 200;
}

void VelkanRemoteCore::ApplyLongConnection(VKSdkClientFrame const& frame) {
    // The checks come first: a request that fails them closes only its own connection, so no stranger
    // ends the client that holds the long connection.
    if (!AllocateAuth()) {
        log(common::info, "获取控制权失败，拒绝此长连接");
        close(frame.socket_id);
        return;
    }
    ReleaseAuth();
    if (!CheckUserId(frame.usr_id)) {
        log(common::info,
            "长连接user_id错误 except:" + (m_lastUserId ? std::to_string(*m_lastUserId) : std::string("none")) +
                " current:" + std::to_string(frame.usr_id));
        close(frame.socket_id);
        return;
    }
    // A repeated request on the connection that carries the long connection keeps its socket.
    if (m_conn && m_conn->socket_id != frame.socket_id) CloseOldConn();
    CreateNewConn(frame.usr_id, frame.socket_id);
    ControlResp answer(m_robotId);
    answer.AddCmdSuccessResp();
    SendResp(frame, answer);
    broadcastException(1);
}

void VelkanRemoteCore::ApplyCmd(VKSdkClientFrame const& frame, ControlCmd const& cmd) {
    auto const found = m_commands.find(cmd.cmd_type);
    if (found == m_commands.end()) {
        log(common::warn, "不支指令:" + cmd.cmd_type);
        return;
    }
    found->second(frame, cmd);
}

void VelkanRemoteCore::CreateNewConn(std::int32_t userId, std::uint64_t connection) {
    log(common::info, "新连接 user_id:" + std::to_string(userId) + " socket_id:" + std::to_string(connection));
    SocketInfo info;
    info.socket_id = connection;
    info.usr_id = static_cast<std::uint32_t>(userId);
    info.heartbeat_time = info.request_time = m_ports.now();
    m_conn = info;
    if (m_ports.markProven) m_ports.markProven(connection);
}

void VelkanRemoteCore::CloseOldConn() {
    if (!m_conn) return;
    log(common::error, "关闭旧连接:" + std::to_string(m_conn->socket_id));
    close(m_conn->socket_id);
    std::lock_guard<std::mutex> lock(m_requestLock);
    m_queue.clear();
}

void VelkanRemoteCore::close(std::uint64_t connection) {
    log(common::info, "主动关闭:" + std::to_string(connection));
    if (m_ports.closeConnection) m_ports.closeConnection(connection);
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        m_open.erase(connection);
    }
    if (m_conn && m_conn->socket_id == connection) {
        log(common::info, "当前连接清空:" + std::to_string(connection));
        m_conn.reset();
    }
}

void VelkanRemoteCore::UpdateHeartBeat(VKSdkClientFrame const& frame) {
    if (!m_conn) {
        log(common::info, "当前无注册成功的socket 当前usrid:" + std::to_string(frame.usr_id));
        return;
    }
    if (m_conn->usr_id != static_cast<std::uint32_t>(frame.usr_id)) {
        log(common::info,
            "当前usr_id:" + std::to_string(m_conn->usr_id) + " 不等于 帧输入usr_id:" + std::to_string(frame.usr_id));
        return;
    }
    m_conn->heartbeat_time = m_ports.now();
}

bool VelkanRemoteCore::CheckHeartBeatTimeout() const {
    if (!m_conn) return false;
    return m_conn->heartbeat_time - m_conn->request_time > std::chrono::seconds(m_settings.heartbeatIdleSeconds);
}

std::int32_t VelkanRemoteCore::RequestNewUserId() {
    std::int32_t id = m_ports.randomUserId();
    while (m_lastUserId && id == *m_lastUserId) id = m_ports.randomUserId();
    m_lastUserId = id;
    log(common::info, "申请新的usrid:" + std::to_string(id));
    return id;
}

bool VelkanRemoteCore::CheckUserId(std::int32_t userId) const { return m_lastUserId && *m_lastUserId == userId; }

bool VelkanRemoteCore::AllocateAuth() {
    if (m_auth) return true;
    m_auth = m_ports.allocateAuth();
    log(common::info, std::string("flag:") + (m_auth ? "1" : "0"));
    return m_auth;
}

void VelkanRemoteCore::ReleaseAuth() {
    if (!m_auth) return;
    if (m_ports.releaseAuth) m_ports.releaseAuth();
    m_auth = false;
    log(common::error, "手动权限已放弃");
}

void VelkanRemoteCore::SendResp(VKSdkClientFrame const& request, BaseResp& resp) {
    VKSdkClientFrame answer = request;
    answer.json = resp.ToJsonString();
    answer.binary = resp.GetData();
    if (m_ports.send) m_ports.send(answer, request.socket_id);
}

void VelkanRemoteCore::SendResp(VKSdkClientFrame const& request, LoginResp& resp) {
    VKSdkClientFrame answer = request;
    answer.json.clear();
    JsonMaker::Maker::ObjectToJson(resp, answer.json);
    answer.binary.clear();
    if (m_ports.send) m_ports.send(answer, request.socket_id);
}

void VelkanRemoteCore::SendSuccessResp(VKSdkClientFrame const& request, ControlCmd const& cmd) {
    ControlResp answer(m_robotId);
    answer.AddCmdSuccessResp();
    log(common::info, "cmd:" + cmd.cmd_type + " 结果:成功");
    SendResp(request, answer);
}

void VelkanRemoteCore::SendFailResp(VKSdkClientFrame const& request, ControlCmd const& cmd, int code,
                                    std::string const& text) {
    ControlResp answer(m_robotId);
    answer.AddCmdFailResp(code, text);
    log(common::info, "cmd:" + cmd.cmd_type + " 失败原因:" + text);
    SendResp(request, answer);
}

}  // namespace velkan
