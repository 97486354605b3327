// The simulator over TCP: RTU frames on a stream as a serial device server
// carries them, and Modbus TCP, each read by a libmodbus master.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/sim/tests/SimFixture.h"

namespace {

constexpr int kTimeoutMs = 300 * VORLAN_TEST_SLOWDOWN;

enum class Framing { rtu_over_tcp, modbus_tcp };

// A master on the simulator's port. libmodbus has no RTU-over-TCP client:
// its RTU backend is given a connected socket, which it reads as a line.
ModbusPtr tcp_master(Framing framing, int port) {
    if (framing == Framing::modbus_tcp) {
        ModbusPtr ctx(modbus_new_tcp("127.0.0.1", port));
        if (!ctx || modbus_connect(ctx.get()) != 0) return nullptr;
        set_timeout(ctx.get(), kTimeoutMs);
        return ctx;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    ModbusPtr ctx(modbus_new_rtu("tcp", 9600, 'N', 8, 1));
    modbus_set_socket(ctx.get(), fd);
    set_timeout(ctx.get(), kTimeoutMs);
    return ctx;
}

struct TcpCase {
    const char* name;
    Framing framing;
    const char* option;
};

void PrintTo(const TcpCase& c, std::ostream* os) { *os << c.name; }

const TcpCase kTcpCases[] = {
    {"rtu_over_tcp", Framing::rtu_over_tcp, "--tcp"},
    {"modbus_tcp", Framing::modbus_tcp, "--modbus-tcp"},
};

class SimTcp : public testing::TestWithParam<TcpCase> {
protected:
    // Started on a free port; a failed start fails the test and leaves port 0.
    void start(std::vector<std::string> args) {
        SimProcess::Launch launch{VORLAN_SIM_PATH, std::move(args)};
        launch.where = {GetParam().option, "0"};
        std::string error;
        if (!sim_.start(launch, error)) ADD_FAILURE() << "simulator did not start: " << error;
    }

    SimProcess sim_;
};

TEST_P(SimTcp, ServesEverySlaveByItsAddressAsLogged) {
    const TempFile log("served");
    start({"--slaves", "1,2", "--served-log", log.path()});
    ASSERT_NE(sim_.port(), 0);
    ModbusPtr master = tcp_master(GetParam().framing, sim_.port());
    ASSERT_TRUE(master);
    std::vector<std::vector<std::uint16_t>> read;
    for (int slave : {1, 2}) {
        SCOPED_TRACE("slave " + std::to_string(slave));
        modbus_set_slave(master.get(), slave);
        std::uint8_t bits[8];
        ASSERT_EQ(modbus_read_bits(master.get(), 0, 8, bits), 8) << modbus_strerror(errno);
        std::vector<std::uint16_t> words(64);
        ASSERT_EQ(modbus_read_registers(master.get(), 0, 64, words.data()), 64)
            << modbus_strerror(errno);
        read.push_back(words);
    }
    modbus_set_slave(master.get(), 3);
    std::uint8_t bits[8];
    EXPECT_EQ(modbus_read_bits(master.get(), 0, 8, bits), -1) << "slave 3 is not served";
    EXPECT_EQ(errno, ETIMEDOUT) << modbus_strerror(errno);

    const std::vector<sim::ServedRound> served = read_served_log(log.path());
    ASSERT_EQ(served.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(served[i].slave, static_cast<int>(i + 1));
        EXPECT_EQ(read[i], std::vector<std::uint16_t>(served[i].image.registers.begin(),
                                                      served[i].image.registers.end()));
    }
}

// An answer the fault reframes still answers its own request: over Modbus
// TCP it keeps the request's transaction, which libmodbus checks.
TEST_P(SimTcp, ReframedAnswersAnswerTheirRequest) {
    start({"--sentinel", "1", "--bad-crc", "2"});
    ModbusPtr master = tcp_master(GetParam().framing, sim_.port());
    ASSERT_TRUE(master);
    modbus_set_slave(master.get(), 1);
    std::uint16_t words[3];
    ASSERT_EQ(modbus_read_registers(master.get(), 0, 3, words), 3) << modbus_strerror(errno);
    EXPECT_EQ(std::vector<std::uint16_t>(words, words + 3),
              (std::vector<std::uint16_t>{0xFFFF, 0xFFFF, 0xFFFF}));
    const int rc = modbus_read_registers(master.get(), 0, 3, words);
    if (GetParam().framing == Framing::rtu_over_tcp) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, EMBBADCRC) << modbus_strerror(errno);
    } else {
        EXPECT_EQ(rc, 3) << "Modbus TCP has no CRC to break: " << modbus_strerror(errno);
    }
}

// A master that goes is no broken line: the next connection is served.
TEST_P(SimTcp, ServesTheNextConnectionAfterOneEnds) {
    start({});
    for (int connection = 1; connection <= 3; ++connection) {
        SCOPED_TRACE("connection " + std::to_string(connection));
        ModbusPtr master = tcp_master(GetParam().framing, sim_.port());
        ASSERT_TRUE(master);
        modbus_set_slave(master.get(), 1);
        std::uint8_t bits[8];
        EXPECT_EQ(modbus_read_bits(master.get(), 0, 8, bits), 8) << modbus_strerror(errno);
    }
    int status = 0;
    EXPECT_TRUE(sim_.running(status)) << "status " << status;
}

// The addresses /proc/net/tcp lists as listening on `port`, in its hex.
std::vector<std::string> listening_on(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::vector<std::string> addresses;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state != "0A") continue;  // LISTEN
        if (std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port)
            addresses.push_back(local.substr(0, local.find(':')));
    }
    return addresses;
}

// Only this machine reaches it unless --bind says otherwise.
TEST_P(SimTcp, ListensOnLoopbackUnlessBound) {
    const struct {
        std::vector<std::string> args;
        const char* address;  // as the table writes it
    } cases[] = {{{}, "0100007F"}, {{"--bind", "0.0.0.0"}, "00000000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        start(c.args);
        ASSERT_NE(sim_.port(), 0);
        EXPECT_EQ(listening_on(sim_.port()), std::vector<std::string>{c.address});
        sim_.stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, SimTcp, testing::ValuesIn(kTcpCases),
                         [](const testing::TestParamInfo<TcpCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
