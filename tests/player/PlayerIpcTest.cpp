// kelbry-play end to end with --input-ipc-server: a play list driven through the socket by two
// clients at once, and a path that is not a socket left as it was.
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "TestAudioFiles.h"
#include "terminal/CommandReader.h"

namespace Kelbry::PlayTest {
namespace {

using namespace std::chrono_literals;

constexpr int Rate = 8000;

// One connection to the player's socket, with the lines it answers.
class Client {
public:
    // Connects once the player has made its socket, within 20 s.
    explicit Client(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        while (std::chrono::steady_clock::now() < deadline) {
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                return;
            }
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no socket at " << path;
    }
    ~Client() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Send(const std::string& commands) {
        EXPECT_EQ(send(fd, commands.data(), commands.size(), MSG_NOSIGNAL),
                  ssize_t(commands.size()));
    }
    // Sends `commands` and returns the next answer line, or "" after 20 s without one.
    std::string Ask(const std::string& commands) {
        Send(commands);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (buffer.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            timeval wait{0, 100000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char bytes[4096];
            const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
            if (n == 0) {
                break;
            }
            if (n > 0) {
                buffer.append(bytes, std::size_t(n));
            }
        }
        const auto end = buffer.find('\n');
        if (end == std::string::npos) {
            ADD_FAILURE() << "no answer to " << commands;
            return {};
        }
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return line;
    }

private:
    int fd = -1;
    std::string buffer;
};

TEST(PlayerIpc, TwoClientsDriveAWholePlayListThroughTheSocket) {
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(dir.Path("t" + std::to_string(i) + ".wav"));
        WriteTestFile(files.back(), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, Rate, 3 * Rate});
    }
    const std::string socketPath = dir.Path("player.sock");
    std::vector<std::string> args{"--out", dir.Path("out.wav"), "--quiet", "--input-ipc-server",
                                  socketPath};
    args.insert(args.end(), files.begin(), files.end());
    PlayerProcess player(args);
    Client first(socketPath);
    Client second(socketPath);
    EXPECT_NE(first.Ask("pause\nstatus\n").find("paused=yes shuffle=no track=1/3 "),
              std::string::npos);
    EXPECT_EQ(second.Ask("seek 1.5\nposition\n"), "1.500");
    EXPECT_EQ(second.Ask("frobnicate\n").rfind("error: unknown command 'frobnicate'", 0), 0u);
    const std::string two = first.Ask("next\nstatus\n");
    EXPECT_NE(two.find(" track=2/3 "), std::string::npos) << two;
    EXPECT_NE(two.find(" file=" + files[1]), std::string::npos) << two;
    EXPECT_EQ(second.Ask("volume 101\n").rfind("error: 'volume' takes a whole number", 0), 0u);
    EXPECT_NE(second.Ask("volume 40\nnext\nstatus\n")
                  .find("volume=40 muted=no paused=yes "
                        "shuffle=no track=3/3 "),
              std::string::npos);
    EXPECT_EQ(first.Ask("prev\nposition\n"), "0.000");
    // Standard input still works beside the socket.
    player.Write("next\nnext\n"); // on to track 3, then past the last: the list is over
    const auto result = player.Wait(20s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(access(socketPath.c_str(), F_OK), 0) << "the socket outlived the player";
}

// Lines made from the commands' grammar, well formed or not, thrown at a playing --loop list
// from three clients: every line that is not a command gets its error line, every status its
// answer, and the player plays on until the quit (in the sanitizer runs, sanitized). It found
// a shuffled list ending early when the one track it could play had to be found across a pass
// (ProviderTest.AShuffledLoopFindsTheOneTrackThatOpensFromAnyOther holds that case).
TEST(PlayerIpc, LinesFromTheCommandGrammarNeverStopThePlayer) {
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(dir.Path("t" + std::to_string(i) + ".wav"));
        // The 20-channel track cannot be played (FFmpeg has no downmix for 20 channels without a
        // layout): it is skipped at each pass.
        WriteTestFile(files.back(),
                      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, i == 1 ? 20 : 1, Rate, (2 + i) * Rate});
    }
    const std::string socketPath = dir.Path("player.sock");
    std::vector<std::string> args{"--out",  dir.Path("out.wav"),  "--quiet",
                                  "--loop", "--input-ipc-server", socketPath};
    args.insert(args.end(), files.begin(), files.end());
    PlayerProcess player(args);
    std::mt19937 random(25);
    // No quit: the run must last; --loop keeps next and seeks past the end within the list.
    const std::vector<std::string> words = {"pause",    "resume", "seek", "volume",
                                            "mute",     "next",   "prev", "shuffle",
                                            "position", "status", "",     "stop"};
    const std::vector<std::string> arguments = {"",   "0",   "1.5", "+1", "-1", "100",  "101",
                                                "-5", "1e9", "nan", "x",  "+-", "50 50"};
    auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < 3; ++c) {
        clients.push_back(std::make_unique<Client>(socketPath));
    }
    for (int round = 0; round < 40; ++round) {
        Client& client = *clients[std::size_t(round) % clients.size()];
        std::string lines;
        std::size_t answers = 0;
        for (int i = 0; i < 5; ++i) {
            const std::string line = pick(words) + " " + pick(arguments);
            std::string error;
            const auto command = Play::CommandReader::ParseLine(line, error);
            answers +=
                !error.empty() || (command && (command->kind == Play::Command::Kind::Status ||
                                               command->kind == Play::Command::Kind::Position));
            lines += line + "\n";
        }
        lines += "status\n";
        // The answers come in the order of the lines: the last is the status line.
        std::string last = client.Ask(lines);
        for (std::size_t i = 0; i < answers; ++i) {
            last = client.Ask("");
        }
        EXPECT_EQ(last.rfind("position=", 0), 0u) << "round " << round << ": " << last;
    }
    clients[0]->Send("quit\n");
    const auto result = player.Wait(20s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1) << result.err; // the skipped track
    EXPECT_NE(result.err.find("1 file of 3 could not be played"), std::string::npos) << result.err;
}

TEST(PlayerIpc, APathThatIsNotASocketIsRefusedAndLeftAsItWas) {
    TempDir dir;
    const std::string track = dir.Path("t.wav");
    WriteTestFile(track, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, Rate, Rate});
    const std::string taken = dir.Path("notes.txt");
    {
        std::FILE* file = std::fopen(taken.c_str(), "w");
        std::fputs("mine", file);
        std::fclose(file);
    }
    const auto result =
        RunPlayer({"--out", dir.Path("out.wav"), "--fast", "--input-ipc-server", taken, track});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(taken + ": it exists and is not a socket"), std::string::npos)
        << result.err;
    const std::vector<unsigned char> kept = ReadFileBytes(taken);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "mine");
    EXPECT_NE(access(dir.Path("out.wav").c_str(), F_OK), 0) << "it played anyway";
}

} // namespace
} // namespace Kelbry::PlayTest
