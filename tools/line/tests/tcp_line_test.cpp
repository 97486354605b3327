// The bench host's line over TCP: to the simulator and to pymodbus, a slave
// nobody here wrote, each with RTU frames on the stream and with Modbus TCP;
// and what the connection's own faults are called.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitUntil.h"
#include "tools/common/CharacterTime.h"
#include "tools/common/PipedChild.h"
#include "tools/host/tests/BenchFixture.h"
#include "tools/line/FrameTrace.h"
#include "tools/line/LineLink.h"

using line::FrameTrace;
using line::inter_frame_silence;
using line::line_fault_text;
using line::line_gone;
using line::LineAnswer;
using line::LineFault;
using line::LineLink;
using line::LineRequest;
using line::LineSettings;
using line::round_end_of;
using line::RoundEnd;
using line::RtuLine;
namespace line_link = line::line_link;

namespace {

using clock_type = std::chrono::steady_clock;

// How long Python takes to start on a loaded machine is no verdict.
constexpr auto kStartGuard = std::chrono::seconds(60);

// tools/host/tests/pymodbus_slave.py, stopped by its pid.
class PymodbusSlave {
public:
    // Starts the slave with its standard output piped and takes the port from the first line it
    // prints. A constructor cannot use the fatal ASSERT macros, so a failure is recorded and port_
    // stays 0; a test has to check the port before it connects.
    PymodbusSlave(const std::string& framer, const std::string& slaves) {
        std::string error;
        if (!child_.start({VORLAN_DEBIAN_PYTHON, VORLAN_PYMODBUS_SLAVE, "--framer", framer,
                           "--slaves", slaves},
                          STDOUT_FILENO, {}, false, error)) {
            ADD_FAILURE() << "pymodbus did not start: " << error;
            return;
        }
        std::string line;
        if (child_.next_line(line, clock_type::now() + kStartGuard) != PipedChild::Read::line ||
            line.rfind("PORT ", 0) != 0) {
            ADD_FAILURE() << "pymodbus named no port: '" << line << "'";
            return;
        }
        // The number starts after the five characters of "PORT ": "PORT 40123" gives 40123.
        port_ = std::stoi(line.substr(5));
    }
    ~PymodbusSlave() { child_.stop(std::chrono::seconds(2)); }
    int port() const { return port_; }

private:
    PipedChild child_;
    int port_ = 0;
};

// The values pymodbus_slave.py serves, as its head says.
std::uint16_t pymodbus_register(int slave, int r) {
    // Slave and address are both in the value, so an answer from the wrong slave or a shifted
    // address cannot match: register 50 of slave 2 is 0x2000 + 0x0A00 + 0x32 = 0x2A32.
    return static_cast<std::uint16_t>(0x1000 * slave + 0x0A00 + r);
}
// Every third coil is on, shifted by the slave: coils 2, 5, 8 for slave 1 and coils 1, 4, 7 for
// slave 2.
std::uint8_t pymodbus_coil(int slave, int c) { return (c + slave) % 3 == 0; }

enum class Peer { simulator, pymodbus };

struct LinkCase {
    const char* name;
    Peer peer;
    LineLink link;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

const LinkCase kLinkCases[] = {
    {"simulator_rtu_over_tcp", Peer::simulator, LineLink::rtu_over_tcp},
    {"simulator_modbus_tcp", Peer::simulator, LineLink::modbus_tcp},
    {"pymodbus_rtu_over_tcp", Peer::pymodbus, LineLink::rtu_over_tcp},
    {"pymodbus_modbus_tcp", Peer::pymodbus, LineLink::modbus_tcp},
};

// The peer of a case, serving slaves 1 and 2; the simulator logs what it serves.
class TcpPeer {
public:
    // Starts one of the two peers in the framing the link needs. If the start fails, the failure
    // is only recorded here, so tests assert that port() is not 0 before they go on.
    explicit TcpPeer(const LinkCase& c) {
        const bool rtu = c.link == LineLink::rtu_over_tcp;
        if (c.peer == Peer::pymodbus) {
            pymodbus_.emplace(rtu ? "rtu" : "socket", "1,2");
            port_ = pymodbus_->port();
            return;
        }
        SimProcess::Launch launch{VORLAN_SIM_PATH,
                                  {"--slaves", "1,2", "--served-log", dir_.file("served.log")}};
        // Port 0 leaves the choice to the system, so runs side by side do not collide; the port
        // taken is read back from sim_ once it has started.
        launch.where = {rtu ? "--tcp" : "--modbus-tcp", "0"};
        std::string error;
        if (!sim_.start(launch, error)) ADD_FAILURE() << "simulator did not start: " << error;
        port_ = sim_.port();
    }

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // What slave `slave` serves in its first round.
    sim::Image image(int slave) const {
        // For pymodbus the image is computed from the two formulas above. For the simulator it is
        // read from the served log, so a test must have made the slave serve its first round
        // before it calls this.
        sim::Image image;
        if (pymodbus_) {
            for (std::size_t c = 0; c < image.coils.size(); ++c)
                image.coils[c] = pymodbus_coil(slave, static_cast<int>(c));
            for (std::size_t r = 0; r < image.registers.size(); ++r)
                image.registers[r] = pymodbus_register(slave, static_cast<int>(r));
            return image;
        }
        std::ifstream in(dir_.file("served.log"));
        for (std::string line; std::getline(in, line);) {
            // Lines that do not parse as a served round, and rounds of other slaves, are passed
            // over. Only round 1 counts, so later rounds cannot change what is expected.
            const auto round = sim::parse_served(line);
            if (round && round->slave == slave && round->round == 1) return round->image;
        }
        ADD_FAILURE() << "slave " << slave << " served no round";
        return image;
    }

private:
    // Declared before sim_ and so destroyed after it: the simulator's log lies in this directory.
    TempDir dir_;
    SimProcess sim_;
    std::optional<PymodbusSlave> pymodbus_;
    int port_ = 0;
};

// Returns null when the line does not open, with the reason recorded as a failure that does not
// end the test; callers have to assert the pointer before they use it. The address, host and port
// in one text, goes where a serial line has its device path.
std::unique_ptr<RtuLine> open_tcp_line(LineLink link, const std::string& address, int slave) {
    LineSettings settings;
    settings.link = link;
    settings.device = address;
    settings.slave = slave;
    settings.response_timeout = kTestTimeout;
    std::string error;
    auto line = RtuLine::open(settings, error);
    EXPECT_TRUE(line) << error;
    return line;
}

// Only for the read kinds: values stays as LineRequest makes it, and a write has to fill it in
// itself.
LineRequest read(LineRequest::Kind kind, int address, int count) {
    LineRequest request;
    request.kind = kind;
    request.address = address;
    request.count = count;
    return request;
}

class TcpLink : public testing::TestWithParam<LinkCase> {};

// The whole map of slave 2, read and written as over a serial line.
TEST_P(TcpLink, ReadsAndWritesAsOverASerialLine) {
    TcpPeer peer(GetParam());
    ASSERT_NE(peer.port(), 0);
    const auto line = open_tcp_line(GetParam().link, peer.address(), 2);
    ASSERT_TRUE(line);

    // The vectors below are compared by length too, so 80 and 64 have to be the exact sizes of the
    // image's coils and registers.
    const LineAnswer coils = line->exchange(read(LineRequest::Kind::read_bits, 0, 80));
    ASSERT_TRUE(coils.ok()) << coils.describe();
    const LineAnswer registers = line->exchange(read(LineRequest::Kind::read_registers, 0, 64));
    ASSERT_TRUE(registers.ok()) << registers.describe();
    // Taken after both reads, because the simulator's log names a round only once it has been
    // served.
    const sim::Image image = peer.image(2);
    EXPECT_EQ(coils.bits, std::vector<std::uint8_t>(image.coils.begin(), image.coils.end()));
    EXPECT_EQ(registers.registers,
              std::vector<std::uint16_t>(image.registers.begin(), image.registers.end()));

    LineRequest write;
    write.kind = LineRequest::Kind::write_registers;
    write.address = 50;
    write.count = 3;
    // As many values as count says. In each the high and low byte differ, so swapped bytes would
    // show when they are read back.
    write.values = {0xABCD, 0x1234, 0x00FF};
    const LineAnswer written = line->exchange(write);
    ASSERT_TRUE(written.ok()) << written.describe();
    // The answer to a write carries no register contents: its two entries are the function code,
    // 16, and the number of registers written.
    EXPECT_EQ(written.registers,
              (std::vector<std::uint16_t>{MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 3}));
    // The write's answer only confirms the count; reading registers 50 to 52 again shows that the
    // values arrived.
    const LineAnswer back = line->exchange(read(LineRequest::Kind::read_registers, 50, 3));
    ASSERT_TRUE(back.ok()) << back.describe();
    EXPECT_EQ(back.registers, write.values);
}

// The driver's whole round, as a user runs the host, against each peer.
TEST_P(TcpLink, PollRoundsCompleteThroughTheHost) {
    TcpPeer peer(GetParam());
    ASSERT_NE(peer.port(), 0);
    const char* option = GetParam().link == LineLink::rtu_over_tcp ? "--tcp" : "--modbus-tcp";
    // Runs the host as a process of its own with the driver plugin. The exit code and the summary
    // are both checked, so the run must have made both rounds with none broken.
    const HostRun run =
        run_host({"poll", option, peer.address(), "--slave", "2", "--rounds", "2", "--interval",
                  "0", "--timeout", std::to_string(kTestTimeout.count()), "--plugin",
                  VORLAN_PLUGIN_PATH, "--compact"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("rounds: 2 completed, 0 broken"), std::string::npos) << run.err;
}

// The generator names each test after its case. GoogleTest wants these names unique and made of
// letters, digits and underscores, so a new case must keep to that.
INSTANTIATE_TEST_SUITE_P(Peers, TcpLink, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase>& param) {
                             return std::string(param.param.name);
                         });

// The line's discipline holds on each link: a stale or trailing byte never
// passes for an answer, and the line settles after a lost one.
struct DisciplineCase {
    const char* name;
    LineLink link;
    const char* fault;            // the simulator's, on request 2
    std::vector<LineFault> seen;  // by requests 2, 3, ...; the one after is answered
};

void PrintTo(const DisciplineCase& c, std::ostream* os) { *os << c.name; }

const DisciplineCase kDisciplineCases[] = {
    {"rtu_trailing_garbage", LineLink::rtu_over_tcp, "--trailing-garbage", {LineFault::bad_frame}},
    {"modbus_tcp_trailing_garbage",
     LineLink::modbus_tcp,
     "--trailing-garbage",
     {LineFault::bad_frame}},
    {"rtu_duplicate", LineLink::rtu_over_tcp, "--duplicate", {LineFault::bad_frame}},
    {"modbus_tcp_duplicate", LineLink::modbus_tcp, "--duplicate", {LineFault::bad_frame}},
    {"rtu_bad_crc", LineLink::rtu_over_tcp, "--bad-crc", {LineFault::bad_crc}},
    {"rtu_drop", LineLink::rtu_over_tcp, "--drop", {LineFault::timeout}},
    {"modbus_tcp_drop", LineLink::modbus_tcp, "--drop", {LineFault::timeout}},
    // The held answer comes in front of the next one's: both break it.
    {"rtu_late", LineLink::rtu_over_tcp, "--late", {LineFault::timeout, LineFault::bad_frame}},
    {"modbus_tcp_late", LineLink::modbus_tcp, "--late", {LineFault::timeout, LineFault::bad_frame}},
};

class TcpDiscipline : public testing::TestWithParam<DisciplineCase> {};

TEST_P(TcpDiscipline, AFaultyAnswerNeverPassesAndTheLineRecovers) {
    const DisciplineCase& c = GetParam();
    SimProcess sim;
    // The number after the fault's option is the request it falls on: the first request gets a
    // good answer, which shows that the line worked before the fault.
    SimProcess::Launch launch{VORLAN_SIM_PATH, {c.fault, "2"}};
    launch.where = {c.link == LineLink::rtu_over_tcp ? "--tcp" : "--modbus-tcp", "0"};
    std::string error;
    ASSERT_TRUE(sim.start(launch, error)) << error;
    const auto line = open_tcp_line(c.link, "127.0.0.1:" + std::to_string(sim.port()), 1);
    ASSERT_TRUE(line);
    // Reads of different lengths: a held or repeated answer of one would
    // not fit the next.
    int count = 3;
    const LineAnswer first = line->exchange(read(LineRequest::Kind::read_registers, 0, count));
    EXPECT_TRUE(first.ok()) << first.describe();
    for (std::size_t i = 0; i < c.seen.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 2));
        // Every request asks for two registers more than the one before. With two faults the
        // counts run 3, 5, 7, 9, so the data is 6, 10, 14 and 18 bytes long and an answer to one
        // request has the wrong length for its neighbours.
        count += 2;
        const LineAnswer faulty = line->exchange(read(LineRequest::Kind::read_registers, 0, count));
        // Not fatal, so that a second expected fault is still looked at when the first is another
        // than expected.
        EXPECT_EQ(faulty.fault, c.seen[i]) << faulty.describe();
    }
    count += 2;
    const LineAnswer next = line->exchange(read(LineRequest::Kind::read_registers, 0, count));
    ASSERT_TRUE(next.ok()) << next.describe();
    // The length ties the answer to this request: after a late answer this is the fourth request,
    // and only 9 registers fit it.
    EXPECT_EQ(next.registers.size(), static_cast<std::size_t>(count));
}

INSTANTIATE_TEST_SUITE_P(Faults, TcpDiscipline, testing::ValuesIn(kDisciplineCases),
                         [](const testing::TestParamInfo<DisciplineCase>& param) {
                             return std::string(param.param.name);
                         });

// The silence after each answer is kept whole, not ended early, on each line
// whose far side is a serial line: the trace's time stamps (to the
// microsecond) from each answer taken in to the next request put out.
TEST(LineSilence, EveryRequestWaitsTheWholeSilenceAfterTheAnswerBeforeIt) {
    for (LineLink link : {LineLink::serial, LineLink::rtu_over_tcp}) {
        SCOPED_TRACE(link == LineLink::serial ? "serial" : "rtu over tcp");
        SimProcess sim;
        SimProcess::Launch launch{VORLAN_SIM_PATH, {}};
        // Without this the launch keeps its default place, and the simulator is reached through
        // the pseudo-terminal that sim.pty() names.
        if (link == LineLink::rtu_over_tcp) launch.where = {"--tcp", "0"};
        std::string error;
        ASSERT_TRUE(sim.start(launch, error)) << error;
        LineSettings settings;
        settings.link = link;
        settings.device =
            link == LineLink::serial ? sim.pty() : "127.0.0.1:" + std::to_string(sim.port());
        settings.response_timeout = kTestTimeout;
        const auto line = RtuLine::open(settings, error);
        ASSERT_TRUE(line) << error;
        // Declared before the trace, whose callback keeps a reference to it and appends each line
        // of text.
        std::vector<std::string> lines;
        FrameTrace trace(
            [&lines](const std::string& text) { lines.push_back(text); },
            character_time(settings.baud, settings.data_bits, settings.parity, settings.stop_bits));
        // The line is given the trace's address, so the exchanges have to run while the trace
        // lives.
        line->set_trace(&trace);
        constexpr int kExchanges = 20;
        for (int i = 0; i < kExchanges; ++i) {
            // The address moves on by one each time, from 0 to 19, so no two requests are alike.
            const LineAnswer answer = line->exchange(read(LineRequest::Kind::read_registers, i, 2));
            ASSERT_TRUE(answer.ok()) << answer.describe();
        }
        // "t 22.041 ms  silence ...  ->" for a request, "<-" for an answer.
        static const std::regex stamp(R"(^t (\d+\.\d{3}) ms .*(->|<-))");
        // Worked out from the same settings the line was opened with, so the bound follows the
        // line's speed and character format.
        const double silence_ms =
            std::chrono::duration<double, std::milli>(inter_frame_silence(settings)).count();
        // Empty until the first answer: the first request has no answer before it and is not
        // measured. That leaves 19 gaps to check on each link.
        std::optional<double> answered;
        int requests = 0;
        for (const std::string& text : lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(text, m, stamp)) << text;
            const double t = std::stod(m[1]);
            if (m[2] == "<-") {
                answered = t;
                continue;
            }
            ++requests;
            // The stamps are rounded to the microsecond.
            if (answered) {
                // Each stamp may be off by half a microsecond, so the difference of two may be
                // short by 0.001 ms although the silence was whole.
                EXPECT_GE(t - *answered, silence_ms - 0.001) << text;
            }
        }
        // Guards against passing on an empty trace: without any requests in it, the loop would
        // have checked nothing.
        EXPECT_EQ(requests, kExchanges);
    }
}

// A TCP port nothing listens on: bound, then let go.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces zero the address, so sin_port is 0 and bind lets the system pick a port, which
    // getsockname then reports.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port stands in network byte order in the address; callers put it into a text and need it
    // in the host's order.
    return ntohs(address.sin_port);
}

// A listening socket on loopback; its port in `port`.
int listener(int backlog, int& port) {
    // Close-on-exec keeps the socket out of child processes; a copy held there would keep the port
    // listening after the test closed its own. The caller owns the descriptor returned and has to
    // close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the room there is and writes back the length it used, so it has to
    // be set beforehand.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, backlog);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// The kernel completes the connection from the listener's queue, so this returns without anyone
// calling accept. The caller closes the descriptor.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

TEST(TcpLineFault, EachFaultOfTheConnectionHasItsWords) {
    for (LineLink link : {LineLink::rtu_over_tcp, LineLink::modbus_tcp}) {
        SCOPED_TRACE(link == LineLink::rtu_over_tcp ? "rtu over tcp" : "modbus tcp");
        LineSettings settings;
        settings.link = link;
        settings.response_timeout = kTestTimeout;
        std::string error;
        LineFault fault = LineFault::none;

        settings.device = "127.0.0.1:" + std::to_string(free_port());
        // Calls the link's own open, not RtuLine::open, because this one hands back the kind of
        // fault beside the text.
        EXPECT_FALSE(line_link::open(settings, error, fault));
        EXPECT_EQ(fault, LineFault::connection_refused) << error;
        EXPECT_NE(error.find(settings.device), std::string::npos) << error;

        // A listener whose queue is full lets a connection's first packet go
        // unanswered, as a host that is down or filtered does.
        int port = 0;
        // Linux queues one connection more than the backlog, so a backlog of 0 has room for one.
        // The connection made next takes it and, as nobody accepts, keeps it; both sockets must
        // stay open until the attempt below has given up.
        const int full = listener(0, port);
        const int queued = connect_to(port);
        settings.device = "127.0.0.1:" + std::to_string(port);
        EXPECT_FALSE(line_link::open(settings, error, fault));
        EXPECT_EQ(fault, LineFault::peer_silent) << error;
        EXPECT_EQ(std::string(line_fault_text(fault)), "silent peer");
        ::close(queued);
        ::close(full);
    }
}

// The peer taking the connection and then ending it, gently or with a reset.
TEST(TcpLineFault, APeerThatEndsTheConnectionResetsTheLine) {
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "reset" : "closed");
        int port = 0;
        // The kernel takes the connection into the queue by itself, so one thread can open the
        // line first and accept afterwards without a deadlock.
        const int fd = listener(1, port);
        const auto line =
            open_tcp_line(LineLink::rtu_over_tcp, "127.0.0.1:" + std::to_string(port), 1);
        ASSERT_TRUE(line);
        const int taken = ::accept(fd, nullptr, nullptr);
        if (abort) {
            // Linger on with a time of 0 makes close drop the connection with a reset; without it
            // close ends the connection in the ordinary way.
            const linger now{1, 0};
            ::setsockopt(taken, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(taken);
        ::close(fd);
        LineAnswer answer = line->exchange(read(LineRequest::Kind::read_registers, 0, 3));
        // A gentle close may first take the request in: the answer's wait
        // then finds the end.
        EXPECT_EQ(answer.fault, LineFault::connection_reset) << answer.describe();
        // The fault must also be sorted as one that loses the line, and as a reset when it is
        // given as the end of a round; a timeout or bad frame leaves the line in use.
        EXPECT_TRUE(line_gone(answer.fault));
        EXPECT_EQ(round_end_of(answer.fault), RoundEnd::connection_reset);
    }
}

// A connection that goes ends the run, or with --reconnect is made again
// once the peer is back.
struct ReconnectCase {
    const char* name;
    bool reconnect;
};

void PrintTo(const ReconnectCase& c, std::ostream* os) { *os << c.name; }

class TcpReconnect : public testing::TestWithParam<ReconnectCase> {
protected:
    // Reads the host's output up to the first line that holds the text. The lines read are used
    // up, so waits have to be called in the order the host prints; a later wait cannot find a line
    // already passed. The deadline covers the whole wait, not each line.
    bool wait_for(const std::string& text) {
        const auto give_up = clock_type::now() + kHangGuard;
        std::string line;
        while (host_.next_line(line, give_up) == PipedChild::Read::line) {
            err_ += line + "\n";
            if (line.find(text) != std::string::npos) return true;
        }
        // Reached at the deadline and also when the output ends, as when the host has exited; err_
        // then holds what was read, for the failure's message.
        return false;
    }

    PipedChild host_;
    std::string err_;
};

TEST_P(TcpReconnect, ThePeerGoesAndComesBack) {
    const bool reconnect = GetParam().reconnect;
    SimProcess sim;
    SimProcess::Launch launch{VORLAN_SIM_PATH, {}};
    launch.where = {"--tcp", "0"};
    std::string error;
    ASSERT_TRUE(sim.start(launch, error)) << error;
    // Kept because the simulator comes back on this very port: the host goes on trying the address
    // it was given.
    const int port = sim.port();
    std::vector<std::string> args{VORLAN_HOST_PATH, "poll",
                                  "--tcp",          "127.0.0.1:" + std::to_string(port),
                                  "--interval",     "0",
                                  "--timeout",      std::to_string(kTestTimeout.count()),
                                  "--plugin",       VORLAN_PLUGIN_PATH};
    if (reconnect) args.push_back("--reconnect");
    // The host's messages are read from standard error; its standard output goes to /dev/null, as
    // nobody here would empty a pipe for it.
    ASSERT_TRUE(host_.start(args, STDERR_FILENO, {ChildStream::file(STDOUT_FILENO, "/dev/null")},
                            false, error))
        << error;
    // The simulator is stopped only once a round is complete, so what follows is the loss of a
    // working connection and not a failed first attempt.
    ASSERT_TRUE(wait_for("round 1: completed")) << err_;
    sim.stop();
    if (reconnect) {
        ASSERT_TRUE(wait_for("connection reset: 127.0.0.1:" + std::to_string(port))) << err_;
        // Waiting for a refused attempt makes sure that the host has met the closed port before
        // the simulator starts again.
        ASSERT_TRUE(wait_for("Connection refused; again in")) << err_;
        launch.where = {"--tcp", std::to_string(port)};
        ASSERT_TRUE(sim.start(launch, error)) << error;
        ASSERT_TRUE(wait_for("the line is back on 127.0.0.1:" + std::to_string(port))) << err_;
        // No round number, since how many rounds broke meanwhile depends on timing. Round 1's line
        // was used up by the first wait and cannot match here.
        ASSERT_TRUE(wait_for(": completed")) << err_;
        ::kill(host_.pid(), SIGINT);
    }
    // Reads on until the output ends, which keeps the host from blocking on a full pipe while it
    // is waited for. The host ends by itself without --reconnect and after SIGINT with it.
    std::string line;
    while (host_.next_line(line, clock_type::now() + kHangGuard) == PipedChild::Read::line)
        err_ += line + "\n";
    const auto status = host_.wait(clock_type::now() + kHangGuard);
    ASSERT_TRUE(status) << err_;
    // The host must leave by its own exit even after SIGINT; being killed by the signal would fail
    // here.
    ASSERT_TRUE(WIFEXITED(*status)) << err_;
    EXPECT_EQ(WEXITSTATUS(*status), 1) << err_;
    // No wait looked for this message in the run without --reconnect, so it is sought in all the
    // text gathered.
    if (!reconnect) {
        EXPECT_NE(err_.find("connection reset: 127.0.0.1:" + std::to_string(port)),
                  std::string::npos)
            << err_;
    }
}

INSTANTIATE_TEST_SUITE_P(Line, TcpReconnect,
                         testing::Values(ReconnectCase{"without_reconnect", false},
                                         ReconnectCase{"with_reconnect", true}),
                         [](const testing::TestParamInfo<ReconnectCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
