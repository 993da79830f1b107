// kalvo-cli against kalvo-devsim and against a port where nothing answers: real processes,
// real pseudo-terminals, real time-outs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include <algorithm>

#include "support/pty_peer.h"
#include "support/sim_fixture.h"

namespace kalvo {
namespace {

using namespace std::chrono_literals;

int CountLines(const std::string& text, const std::string& line) {
    auto lines = test::SplitLines(text);
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class CliEndToEnd : public ::testing::Test, public test::SimFixture {};

TEST_F(CliEndToEnd, PingsTheSimulatorFiftyTimes) {
    auto sim = StartSim(7);
    auto cli = Cli({"ping", "--port", "7", "--count", "50", "--log", folder.File("log.txt")});
    EXPECT_EQ(cli->Wait(), 0) << cli->Err();
    for (int i = 1; i <= 50; ++i)
        EXPECT_EQ(CountLines(cli->Out(), "Connection test " + std::to_string(i) + ": 1"), 1) << i;
    EXPECT_EQ(test::ReadFile(folder.File("log.txt")), "Open COM 7 : OK\nClose COM 7 : OK\n");
}

TEST_F(CliEndToEnd, RetriesCarryAPingOverDroppedRequests) {
    auto sim = StartSim(3, {"--drop-request", "2"});
    auto cli = Cli({"ping", "--port", "3", "--count", "3"});
    EXPECT_EQ(cli->Wait(), 0) << cli->Out() << cli->Err();
}

TEST_F(CliEndToEnd, ListsThePortsAndTheSimulatorRemovesItsLinkAtExit) {
    auto sim = StartSim(12);
    auto cli = Cli({"ports", "--log", folder.File("log.txt")});
    EXPECT_EQ(cli->Wait(), 0);
    EXPECT_EQ(cli->Out(), "PORT LIST: 12\nCOM 12 " + folder.File("ports") + "/com12\n");
    EXPECT_EQ(test::ReadFile(folder.File("log.txt")), "PORT LIST: 12\n");

    sim->Signal(SIGTERM);
    sim->Wait();
    EXPECT_FALSE(std::filesystem::exists(folder.File("ports") + "/com12"));
    EXPECT_EQ(Cli({"ports"})->Out(), "PORT LIST: \n");
}

TEST_F(CliEndToEnd, FailsCleanlyWhereNothingAnswers) {
    test::PtyPeer silent(folder.File("ports"), 4);
    auto start = std::chrono::steady_clock::now();
    auto cli = Cli({"ping", "--port", "4", "--lang", "ru"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(cli->Wait(), 1);
    EXPECT_EQ(cli->Out(), "Тест связи 1: 0\n");
    EXPECT_LT(took, 10s);  // three attempts of 700 ms, no hang

    auto missing = Cli({"ping", "--port", "9", "--log", folder.File("log.txt")});
    EXPECT_EQ(missing->Wait(), 1);
    EXPECT_EQ(missing->Err(), "Cannot open port COM 9\n");
    EXPECT_EQ(test::ReadFile(folder.File("log.txt")), "Open COM 9 : Error\n");
}

TEST_F(CliEndToEnd, RefusesABadCommandLine) {
    EXPECT_EQ(Cli({})->Wait(), 2);
    EXPECT_EQ(Cli({"ping"})->Wait(), 2);
    EXPECT_EQ(Cli({"ping", "--port", "x"})->Wait(), 2);
    EXPECT_EQ(Cli({"ping", "--port", "3", "--count", "0"})->Wait(), 2);
    EXPECT_EQ(Cli({"ports", "--lang", "de"})->Wait(), 2);
    EXPECT_EQ(Cli({"frobnicate"})->Wait(), 2);
    EXPECT_EQ(Cli({"ping", "--port", "251"})->Wait(), 2);
    EXPECT_EQ(Cli({"ping", "--port", "250", "--log", ""})->Wait(), 2);
    EXPECT_EQ(Cli({"history", "--port", "4", "--chart", "day", "--at", ""})->Wait(), 2);
    EXPECT_EQ(Cli({"history", "--port", "4", "--chart", "day", "--at", "2100-01-01 00:00:00"})->Wait(), 2);
    EXPECT_EQ(Cli({"history", "--port", "4", "--csv", ""})->Wait(), 2);
    // The simulator takes only numbers the program can use.
    test::Process sim({KALVO_DEVSIM_PATH, "--com", "251"}, Env());
    EXPECT_EQ(sim.Wait(), 2);
    // A dump it cannot write fails its run.
    auto dumping = StartSim(6, {"--dump-history", folder.File("missing/history.bin")});
    dumping->Signal(SIGTERM);
    EXPECT_EQ(dumping->Wait(), 1);
    EXPECT_NE(dumping->Err().find("cannot write " + folder.File("missing/history.bin")), std::string::npos);
}

// Input the command could never use is refused before any port is opened: nothing is on COM 4,
// so a run that got as far as the port would say it cannot open it and exit with 1.
TEST_F(CliEndToEnd, RefusesBadInputBeforeOpeningThePort) {
    const std::string conf = folder.File("config/kalvo/kalvo.conf");
    std::filesystem::create_directories(folder.File("config/kalvo"));
    test::WriteFileForTest(conf, "update_server = ftp://127.0.0.1:0/\n");
    struct Case {
        std::vector<std::string> args;
        std::string server;  // KALVO_UPDATE_SERVER ("" counts as unset)
        std::string err;
    };
    const std::string wrongServer = "Wrong update server address (KALVO_UPDATE_SERVER): ";
    const std::vector<Case> cases = {
        {{"calibration", "--port", "4", "--set", "abc"}, "", "kalvo-cli: K Format Error [abc]\n"},
        {{"calibration", "--port", "4", "--set", ""}, "", "kalvo-cli: K Format Error []\n"},
        {{"calibration", "--port", "4", "--set", "1,234"}, "", "kalvo-cli: K Format Error [1,234]\n"},
        {{"calibration", "--port", "4", "--set", "12"}, "", "kalvo-cli: Error: K is to be from 0,1 to 9,99 [12]\n"},
        {{"calibration", "--set", "0,05", "--port", "4", "--lang", "ru"},
         "",
         "kalvo-cli: Ошибка: K должен быть от 0,1 до 9,99 [0,05]\n"},
        {{"settings", "--port", "4", "--set", "nosuch=1"}, "", "kalvo-cli: unknown setting nosuch\n"},
        {{"settings", "--port", "4", "--set", "time=1"}, "", "kalvo-cli: unknown setting time\n"},
        {{"settings", "--port", "4", "--set", "units"}, "", "kalvo-cli: --set takes KEY=VALUE\n"},
        {{"clock", "--port", "4", "--set", "--count", "x"}, "", "kalvo-cli: bad number for --count: x\n"},
        {{"ping", "--port", "99999"}, "", "kalvo-cli: bad number for --port: 99999\n"},
        {{"history", "--port", "4", "--chart", "day", "--at", "2026-02-30 00:00:00"},
         "",
         "kalvo-cli: --at takes \"YYYY-MM-DD hh:mm:ss\" between 2000 and 2099\n"},
        {{"identify", "--port", "4", "--upload"},
         "ftp://127.0.0.1:99999/",
         wrongServer + "port [99999] is not from 1 to 65535\n"},
        {{"identify", "--port", "4", "--upload"}, "ftp://u:p@:21/", wrongServer + "no host\n"},
        {{"identify", "--port", "4", "--upload"}, "ftp:///reports/", wrongServer + "no host\n"},
        {{"identify", "--port", "4", "--upload"},
         "ftps://127.0.0.1/",
         wrongServer + "the scheme ftps is not supported, only ftp\n"},
        {{"identify", "--port", "4", "--upload"},
         "http://127.0.0.1/",
         wrongServer + "the scheme http is not supported, only ftp\n"},
        {{"identify", "--port", "4", "--upload"},
         "127.0.0.1",
         wrongServer + "not an address such as ftp://USER:PASSWORD@HOST[:PORT]/[FOLDERS/]\n"},
        {{"identify", "--port", "4", "--upload", "--lang", "ru"},
         "ftp://127.0.0.1:0/",
         "Неверный адрес сервера обновлений (KALVO_UPDATE_SERVER): порт [0] не от 1 до 65535\n"},
        {{"identify", "--port", "4", "--upload"},
         "",
         "Wrong update server address (update_server in " + conf + "): port [0] is not from 1 to 65535\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = c.args;
        SCOPED_TRACE(argv.back() + " " + c.server);
        argv.insert(argv.begin(), KALVO_CLI_PATH);
        test::Environment env = Env();
        env["KALVO_UPDATE_SERVER"] = c.server;
        env["XDG_CONFIG_HOME"] = folder.File("config");
        test::Process cli(argv, env);
        EXPECT_EQ(cli.Wait(), 2);
        EXPECT_EQ(cli.Err(), c.err);
        EXPECT_EQ(cli.Out(), "");
    }
}

// A port held by another program is named as such, with the holder's process id.
TEST_F(CliEndToEnd, SaysWhenAPortIsInUse) {
    auto sim = StartSim(5);
    int fd = ::open((folder.File("ports") + "/com5").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string busy = "COM 5 is in use by another program (process " + std::to_string(::getpid()) + ")\n";
    auto ping = Cli({"ping", "--port", "5"});
    EXPECT_EQ(ping->Wait(), 1);
    EXPECT_EQ(ping->Err(), busy);
    auto identify = Cli({"identify", "--port", "5", "--lang", "ru"});
    EXPECT_EQ(identify->Wait(), 1);
    EXPECT_EQ(identify->Err(), "COM 5 занят другой программой (процесс " + std::to_string(::getpid()) + ")\n");
    ::close(fd);
    EXPECT_EQ(Cli({"ping", "--port", "5"})->Wait(), 0);
}

}  // namespace
}  // namespace kalvo
