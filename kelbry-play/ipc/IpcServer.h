// --input-ipc-server: a Unix socket that takes the same line commands as standard input, from
// several clients at once, and answers each client on its own connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/types.h>

#include "terminal/CommandReader.h"

namespace Kelbry::Play {

// A line from a client: a command, or why it is not one. The answers to a client's lines (the
// position and status lines, the error lines) go back on its connection in the order of its lines.
struct IpcRequest {
    std::uint64_t client;
    std::optional<Command> command;
    std::string error; // when there is no command; answered as "error: " + error
};

// Used by the main loop only: no member is shared with another thread.
class IpcServer {
public:
    // Clients beyond this are told so and disconnected.
    static constexpr std::size_t MaxClients = 16;
    // A client that leaves this much of its answers unread is disconnected: the player never
    // waits for a reader.
    static constexpr std::size_t MaxUnreadBytes = 64 * 1024;

    // Listens at `path`, readable and writable by the user only. A socket found there that no
    // program answers at (left by a player that was killed) is replaced. Throws PlayError, with
    // `path` as it was, when it exists and is not a socket (a symbolic link included), when a
    // program listens there, or when the socket cannot be made.
    explicit IpcServer(const std::string& path);
    // Disconnects every client and removes the socket, if it is still the one made here.
    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    // Appends the descriptors to poll: the listening socket and each client.
    void AddPollFds(std::vector<pollfd>& fds) const;
    // Acts on what poll reported for the descriptors AddPollFds appended, from `fds` on: takes
    // new clients in, reads their lines into `out`, in order, and writes what waited for a
    // client. The caller carries out each request in turn, answering through Reply.
    void Serve(const pollfd* fds, std::vector<IpcRequest>& out);
    // Sends `line` and a newline to `client`, if it is still connected; never blocks.
    void Reply(std::uint64_t client, const std::string& line);
    // Disconnects the clients that hung up and have been answered: called once the requests
    // Serve gave have been carried out.
    void DropFinished();
    // Clients connected now.
    std::size_t Clients() const { return clients.size(); }

private:
    struct Client {
        int fd = -1;
        std::uint64_t id = 0;
        CommandReader lines;
        std::string unsent;  // answers the socket did not take yet
        bool hungUp = false; // the client sent its last byte: dropped once answered
    };
    void Accept();
    // False when the client is to be dropped.
    bool ReadFrom(Client& client, std::vector<IpcRequest>& out);
    bool Flush(Client& client);
    void Drop(std::size_t index);
    void DropId(std::uint64_t id);

    const std::string path;
    int listenFd = -1;
    dev_t socketDevice = 0; // the socket made at `path`, to remove only that one
    ino_t socketInode = 0;
    std::vector<Client> clients;
    std::uint64_t nextId = 1;
};

} // namespace Kelbry::Play
