// The command socket without a player: what it refuses to touch, several clients, answers on
// their own connections, and lines made from the commands' grammar, mangled, thrown at it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "PlayerProcess.h"
#include "TestAudioFiles.h"
#include "decode/PlayFormat.h"
#include "ipc/IpcServer.h"

namespace Kelbry::Play {
namespace {

using Kind = Command::Kind;
using namespace std::chrono_literals;

// Returns a connected descriptor that the caller closes, or -1. The kernel completes the
// connection once it is queued at the listening socket, so a test can connect before the server
// has run a pass.
int Connect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Client and server share one thread and this send may block, so the text must fit into the
// socket's buffer: no pass could run meanwhile to empty it. A failed assertion leaves only this
// function, not the test that called it.
void Send(int fd, const std::string& text) {
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
}

// The server in a test: one pass of the main loop's poll, Serve, and the answers a session
// gives (the position and status lines), as often as the test asks.
struct ServerLoop {
    explicit ServerLoop(const std::string& path) : server(path) {}

    // Returns the requests of this pass, already answered where an answer is due. Valid commands
    // other than position and status get no reply, so a test must not wait for one.
    std::vector<IpcRequest> Pass(int timeoutMs = 50) {
        std::vector<pollfd> fds;
        server.AddPollFds(fds);
        poll(fds.data(), fds.size(), timeoutMs);
        std::vector<IpcRequest> requests;
        // Serve gets the array without its length and so relies on the entries just as AddPollFds
        // laid them out. It also runs after a timeout, when poll has left all revents at zero.
        server.Serve(fds.data(), requests);
        for (const IpcRequest& request : requests) {
            if (!request.command) {
                server.Reply(request.client, "error: " + request.error);
            } else if (request.command->kind == Kind::Position) {
                server.Reply(request.client, "1.500");
            } else if (request.command->kind == Kind::Status) {
                server.Reply(request.client, "status of " + std::to_string(request.client));
            }
        }
        // Finished clients go only after the replies, so that one which sent its last line and
        // hung up is still there to be answered.
        server.DropFinished();
        return requests;
    }

    IpcServer server;
};

// What `fd` has sent until it has `lines` lines or closes, passing the server meanwhile.
std::string ReadLines(ServerLoop& loop, int fd, std::size_t lines) {
    std::string text;
    // The deadline turns a missing answer into a failed comparison in the test instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::count(text.begin(), text.end(), '\n') < std::ptrdiff_t(lines) &&
           std::chrono::steady_clock::now() < deadline) {
        loop.Pass(10);
        char bytes[4096];
        // The read must not block, because the pass that produces the answer runs on this same
        // thread. Zero means the server closed the connection; a negative result means nothing has
        // come yet, and the loop goes on.
        const ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n == 0) {
            break;
        }
        if (n > 0) {
            text.append(bytes, std::size_t(n));
        }
    }
    return text;
}

TEST(IpcServer, RefusesAPathThatIsNotASocketWithoutTouchingIt) {
    PlayTest::TempDir dir;
    const std::string file = dir.Path("notes.txt");
    {
        std::FILE* out = std::fopen(file.c_str(), "w");
        std::fputs("keep me", out);
        std::fclose(out);
    }
    const std::string folder = dir.Path("folder");
    mkdir(folder.c_str(), 0700);
    const std::string link = dir.Path("link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const std::string fifo = dir.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The link points at the ordinary file, so a server that followed it would reach the same
    // contents, which are compared after the loop.
    for (const std::string& path : {file, folder, link, fifo}) {
        try {
            IpcServer server(path);
            ADD_FAILURE() << "served at " << path;
        } catch (const PlayError& e) {
            EXPECT_NE(std::string(e.what()).find("is not a socket"), std::string::npos) << e.what();
        }
    }
    const std::vector<unsigned char> kept = PlayTest::ReadFileBytes(file);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
    struct stat status {};
    // lstat looks at the link itself; stat would follow it and report the file behind it.
    EXPECT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    // A Unix socket address holds 108 bytes of path on Linux, so a name of 200 characters cannot
    // fit and must be refused rather than cut short.
    EXPECT_THROW(IpcServer(dir.Path(std::string(200, 'x'))), PlayError);
}

TEST(IpcServer, ReplacesAStaleSocketRefusesALiveOneAndRemovesItsOwn) {
    PlayTest::TempDir dir;
    const std::string path = dir.Path("socket");
    {
        // A socket bound and closed without removal: what a killed player leaves.
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // Binding creates the name in the file system and closing leaves it there. Nothing listens
        // behind it, so a connection attempt is refused, which sets it apart from a live server's
        // socket.
        ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(stale);
    }
    {
        IpcServer server(path);
        struct stat status {};
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        // The mask drops the file type bits. What remains must let only the owner read and write,
        // and connecting on Linux needs write permission.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        try {
            // The constructor must throw before it touches the path; the check after the catch
            // would otherwise find the first server's socket gone.
            IpcServer second(path);
            ADD_FAILURE() << "a second server took the path";
        } catch (const PlayError& e) {
            EXPECT_NE(std::string(e.what()).find("another program listens"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(lstat(path.c_str(), &status), 0) << "the refused server removed the socket";
    }
    // The first server was destroyed at the end of the block above, and its destructor must have
    // removed the name.
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket outlived its server";

    // A socket that is no longer the server's own (replaced meanwhile) is left alone.
    {
        IpcServer server(path);
        // The name now belongs to an ordinary file, so a destructor that removed whatever lies at
        // its path would delete it, and the last check would fail.
        ASSERT_EQ(unlink(path.c_str()), 0);
        std::FILE* out = std::fopen(path.c_str(), "w");
        std::fclose(out);
    }
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

TEST(IpcServer, AnswersEachClientOnItsOwnConnection) {
    PlayTest::TempDir dir;
    ServerLoop loop(dir.Path("socket"));
    const int first = Connect(dir.Path("socket"));
    const int second = Connect(dir.Path("socket"));
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    loop.Pass();
    Send(first, "status\npause\n");
    // Half a line without its end: the server has to keep it for this client and hand over nothing
    // yet. The rest follows after the first client's two commands have been checked.
    Send(second, "posi");
    std::vector<IpcRequest> requests;
    // A pass may find only part of the data, so requests are gathered over several passes, at most
    // 20 of up to 20 ms each.
    for (int i = 0; i < 20 && requests.size() < 2; ++i) {
        for (const IpcRequest& request : loop.Pass(20)) {
            requests.push_back(request);
        }
    }
    ASSERT_EQ(requests.size(), 2u);
    // Checked before the lines below look into the commands, which are empty for invalid lines.
    ASSERT_TRUE(requests[0].command && requests[1].command);
    EXPECT_EQ(requests[0].command->kind, Kind::Status);
    EXPECT_EQ(requests[1].command->kind, Kind::Pause);
    const std::uint64_t firstId = requests[0].client;
    // The first four letters complete the word position, so three lines are due: one answer and
    // two errors.
    Send(second, "tion\nvolume 300\nfrobnicate\n");
    const std::string secondText = ReadLines(loop, second, 3);
    EXPECT_EQ(secondText.substr(0, 6), "1.500\n");
    EXPECT_NE(secondText.find("error: 'volume' takes a whole number from 0 to 100"),
              std::string::npos)
        << secondText;
    EXPECT_NE(secondText.find("error: unknown command 'frobnicate'"), std::string::npos)
        << secondText;
    const std::string firstText = ReadLines(loop, first, 1);
    // Full equality also shows that pause brought no answer and that nothing meant for the second
    // client ended up here.
    EXPECT_EQ(firstText, "status of " + std::to_string(firstId) + "\n");

    // A client that sends its last line and hangs up still gets its answer.
    shutdown(second, SHUT_WR);
    close(first);
    const int third = Connect(dir.Path("socket"));
    // No newline is sent: the end of the input must close the line. Only the sending side is shut
    // down, so the answer can still come back.
    Send(third, "status");
    shutdown(third, SHUT_WR);
    // One line is due but two are asked for, which makes ReadLines go on until the server closes
    // the connection.
    EXPECT_EQ(ReadLines(loop, third, 2).rfind("status of ", 0), 0u);
    // The second and third descriptors are still open on this side, so the count reaches zero only
    // if the server drops clients on the end of their input, without waiting for them to close.
    for (int i = 0; i < 10 && loop.server.Clients() > 0; ++i) {
        loop.Pass(10);
    }
    EXPECT_EQ(loop.server.Clients(), 0u);
    close(second);
    close(third);
}

TEST(IpcServer, TurnsAwayClientsBeyondItsLimitAndOnesThatNeverRead) {
    PlayTest::TempDir dir;
    ServerLoop loop(dir.Path("socket"));
    std::vector<int> clients;
    // The loop runs once more than the limit, and the pass after each connection lets the server
    // deal with it before the next one comes, so the last client is the one turned away.
    for (std::size_t i = 0; i <= IpcServer::MaxClients; ++i) {
        clients.push_back(Connect(dir.Path("socket")));
        loop.Pass(0);
    }
    EXPECT_EQ(loop.server.Clients(), IpcServer::MaxClients);
    EXPECT_EQ(ReadLines(loop, clients.back(), 1).rfind("error: too many clients", 0), 0u);
    for (std::size_t i = 1; i < clients.size(); ++i) {
        close(clients[i]);
    }
    // Asks and asks and never reads: dropped once it leaves too much unread, never waited for.
    const int greedy = clients[0];
    std::string many;
    for (int i = 0; i < 1000; ++i) {
        many += "status\n";
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Sending without blocking keeps the loop going when the server's side is full. The clients
    // closed above have to disappear here too before the count reaches zero.
    while (loop.server.Clients() > 0 && std::chrono::steady_clock::now() < deadline) {
        (void)send(greedy, many.data(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        loop.Pass(0);
    }
    EXPECT_EQ(loop.server.Clients(), 0u);
    close(greedy);
}

// Lines from the commands' grammar, valid and not: each known word with arguments of every kind
// (none, numbers in range and out, signed, fractional, huge, words), blanks around, stray
// bytes (NUL, escapes, UTF-8, CR), over-long lines, and cuts anywhere. Each client's sends are
// split at random points. The server must hand over exactly the valid lines' commands in order,
// answer every invalid line with one error line, and never stop serving.
TEST(IpcServer, SurvivesLinesFromTheCommandGrammarMangled) {
    PlayTest::TempDir dir;
    ServerLoop loop(dir.Path("socket"));
    // The fixed seed gives the same lines on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 random(2027);
    const std::vector<std::string> words = {"pause", "resume", "seek",     "volume", "mute",
                                            "next",  "prev",   "position", "status", "shuffle",
                                            "quit",  "",       "PAUSE",    "seekk"};
    const std::vector<std::string> arguments = {
        "",    "0",   "30",   "+5",  "-5", "100", "101", "-1",    "2.5", "1e308", "1e999",
        "nan", "inf", "0x10", "abc", "+",  "-",   "50",  "12 13", "\t7", "+-3"};
    // The NUL is built with a length, because a string made from a plain literal would end before
    // it.
    const std::vector<std::string> noise = {
        "", " ", "\t", "\r", std::string(1, '\0'), "\x1b[A", "\xc3\xa9", "\xff\xfe", "  "};
    auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    constexpr int Clients = 4;
    constexpr int LinesEach = 400;
    // What one client sends and what must come back: its commands in order, and the number of
    // error and answer lines. Commands such as pause bring no line and can be checked only through
    // the requests.
    struct Expect {
        int fd;
        std::string sent;
        std::vector<Kind> kinds; // the commands its valid lines ask for
        std::size_t errors = 0;
        std::size_t answers = 0; // position and status lines
    };
    std::vector<Expect> clients;
    for (int c = 0; c < Clients; ++c) {
        Expect client{Connect(dir.Path("socket")), {}, {}};
        ASSERT_GE(client.fd, 0);
        for (int i = 0; i < LinesEach; ++i) {
            std::string line = pick(noise) + pick(words) + " " + pick(arguments) + pick(noise);
            // About one line in twenty becomes 1100 to 1599 characters long, always above the 1024
            // tested below.
            if (random() % 20 == 0) {
                line = std::string(1100 + random() % 500, 'x'); // longer than any command
            }
            if (line.find('\0') == std::string::npos) {
                std::string error;
                std::string parsed = line;
                // One carriage return at the end is taken off before parsing, so the test expects
                // the server to accept lines ended by CR LF. The length check still uses the line
                // as sent.
                if (!parsed.empty() && parsed.back() == '\r') {
                    parsed.pop_back();
                }
                // The expectation comes from ParseLine itself, so this test checks splitting,
                // order and the matching of answers to clients, not the grammar. Over-long lines
                // are counted first, as one error each, without being parsed.
                if (line.size() > 1024) {
                    ++client.errors;
                } else if (const auto command = CommandReader::ParseLine(parsed, error)) {
                    if (command->kind == Kind::Quit) {
                        // This also skips the append at the end of the loop, so a quit line is
                        // never sent.
                        continue; // the test's loop does not end on it; the player's would
                    }
                    client.kinds.push_back(command->kind);
                    client.answers +=
                        command->kind == Kind::Position || command->kind == Kind::Status;
                } else if (!error.empty()) {
                    // When ParseLine gives neither a command nor an error, the line is still sent
                    // but counted nowhere; a server that answered it would spoil the totals.
                    ++client.errors;
                }
            } else {
                line = "pause"; // a NUL is covered below, where nothing is counted
                client.kinds.push_back(Kind::Pause);
            }
            client.sent += line + "\n";
        }
        clients.push_back(std::move(client));
    }
    std::vector<std::vector<Kind>> got(Clients);
    std::vector<std::string> received(Clients);
    std::vector<std::size_t> offset(Clients, 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool pending = true;
    while (pending && std::chrono::steady_clock::now() < deadline) {
        pending = false;
        for (int c = 0; c < Clients; ++c) {
            if (offset[c] < clients[c].sent.size()) {
                // One to 300 bytes, capped at what is left, so cuts fall inside words and several
                // lines can arrive at once. A send that fails on a full buffer leaves the offset
                // alone and is tried again in the next round.
                const std::size_t size =
                    std::min<std::size_t>(1 + random() % 300, clients[c].sent.size() - offset[c]);
                const ssize_t n = send(clients[c].fd, clients[c].sent.data() + offset[c], size,
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    offset[c] += std::size_t(n);
                }
                pending = true;
            }
        }
        std::vector<pollfd> fds;
        loop.server.AddPollFds(fds);
        poll(fds.data(), fds.size(), 1);
        std::vector<IpcRequest> requests;
        // This pass is written out because position and status get one fixed word as their answer,
        // which the count at the end can match exactly.
        loop.server.Serve(fds.data(), requests);
        for (const IpcRequest& request : requests) {
            if (!request.command) {
                loop.server.Reply(request.client, "error: " + request.error);
                continue;
            }
            // Client numbers start at 1 and these four were the first to connect, in order, so
            // number 1 belongs to index 0. A connection made earlier in this test would shift them
            // all.
            got[request.client - 1].push_back(request.command->kind);
            if (request.command->kind == Kind::Position || request.command->kind == Kind::Status) {
                loop.server.Reply(request.client, "answer");
            }
        }
        for (int c = 0; c < Clients; ++c) {
            char bytes[65536];
            const ssize_t n = recv(clients[c].fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n > 0) {
                received[c].append(bytes, std::size_t(n));
            }
            // The loop ends once everything is sent, each client has as many lines as its errors
            // and answers together, and all its commands have arrived. Otherwise it runs until the
            // deadline and the comparisons below fail.
            const std::size_t lines = std::count(received[c].begin(), received[c].end(), '\n');
            pending = pending || lines < clients[c].errors + clients[c].answers ||
                      got[c].size() < clients[c].kinds.size();
        }
    }
    // The server numbers its clients from 1 in the order they connected.
    for (int c = 0; c < Clients; ++c) {
        // The grammar makes plenty of both kinds of line.
        EXPECT_GT(clients[c].kinds.size(), 50u);
        EXPECT_GT(clients[c].errors, 50u);
        EXPECT_EQ(got[c], clients[c].kinds) << "client " << c;
        std::size_t errors = 0;
        std::size_t answers = 0;
        for (const std::string& line : PlayTest::Lines(received[c])) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test; the result adds 0 or 1.
            errors += line.rfind("error: ", 0) == 0;
            answers += line == "answer";
        }
        EXPECT_EQ(errors, clients[c].errors) << "client " << c;
        EXPECT_EQ(answers, clients[c].answers) << "client " << c;
    }

    // Raw bytes, NULs and all, from clients that vanish mid-line: the server goes on.
    for (int round = 0; round < 50; ++round) {
        const int fd = Connect(dir.Path("socket"));
        ASSERT_GE(fd, 0) << "round " << round;
        std::string bytes(std::size_t(random() % 3000), '\0');
        for (char& byte : bytes) {
            byte = char(random());
        }
        (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // The first pass lets the server take the connection and perhaps some bytes, the second
        // comes after the close, so it meets clients that vanish with a line unfinished or a reply
        // outstanding.
        loop.Pass(0);
        close(fd);
        loop.Pass(0);
    }
    // A fresh client with a correct answer is the proof that the server still accepts, reads and
    // replies after all of this, with the four earlier clients still connected.
    const int last = Connect(dir.Path("socket"));
    Send(last, "position\n");
    EXPECT_EQ(ReadLines(loop, last, 1), "1.500\n");
    close(last);
    for (const Expect& client : clients) {
        close(client.fd);
    }
}

} // namespace
} // namespace Kelbry::Play
