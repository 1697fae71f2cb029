/*
 * Takes text commands from local programs over a Unix socket and sends answers back, without ever
 * blocking on a client. The owner's poll loop drives it: AddPollFds lists the descriptors, Serve
 * acts on the results and hands out requests marked with a client's id, and Reply sends an answer
 * to that id. What a client has not yet taken waits in its `unsent` until the socket has room. A
 * client that stops sending is kept until its answers are out, then removed by DropFinished. The
 * client list must not change between AddPollFds and Serve, which match entries by position.
 */
#include "ipc/IpcServer.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "decode/PlayFormat.h"

namespace Kelbry::Play {

namespace {

// The error number is passed in because cleanup calls such as close and unlink may overwrite errno
// before the message is built.
std::string Failure(const std::string& path, const std::string& what, int error) {
    return "cannot serve commands at " + path + ": " + what + " (" + std::strerror(error) + ")";
}

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte of sun_path is kept for the closing NUL: where it has 108 bytes, as on Linux, a
    // path of 107 fits and one of 108 is refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        throw PlayError("cannot serve commands at '" + path + "': a socket's path holds 1 to " +
                        std::to_string(sizeof address.sun_path - 1) + " bytes");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Whether a program accepts connections on the socket at `address`.
bool SomeoneListens(const sockaddr_un& address) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    // A connection that succeeds is the whole test; it is closed at once with nothing sent, so the
    // other program sees a client come and go.
    const bool answered =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return answered;
}

} // namespace

IpcServer::IpcServer(const std::string& socketPath) : path(socketPath) {
    // The path's length is checked first, so an unusable one throws before anything on disk is
    // looked at or removed.
    const sockaddr_un address = AddressOf(path);
    struct stat found {};
    if (lstat(path.c_str(), &found) == 0) {
        if (!S_ISSOCK(found.st_mode)) {
            throw PlayError("cannot serve commands at " + path +
                            ": it exists and is not a socket; it is left as it is");
        }
        if (SomeoneListens(address)) {
            throw PlayError("cannot serve commands at " + path + ": another program listens there");
        }
        // A socket nobody answers at is what a player that was killed leaves behind.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            throw PlayError(Failure(path, "the stale socket cannot be removed", errno));
        }
    } else if (errno != ENOENT) {
        throw PlayError(Failure(path, "cannot look at it", errno));
    }
    // Non-blocking, because Accept calls accept4 until it fails; a blocking socket would hang
    // there once no one else waits.
    listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        throw PlayError(Failure(path, "no socket", errno));
    }
    if (bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(listenFd);
        // EADDRINUSE: something came to be there since the look above; it is not ours to touch.
        throw PlayError(Failure(path, "bind", error));
    }
    struct stat made {};
    // Only the user may connect: a connection can do whatever the keyboard can. No client can
    // come before listen, so the mode is set before any can.
    if (lstat(path.c_str(), &made) != 0 || chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 ||
        listen(listenFd, int(MaxClients)) != 0) {
        const int error = errno;
        close(listenFd);
        unlink(path.c_str());
        throw PlayError(Failure(path, "listen", error));
    }
    // Device and inode identify the socket file made here, so that the destructor can tell it from
    // one put at the same path later.
    socketDevice = made.st_dev;
    socketInode = made.st_ino;
}

IpcServer::~IpcServer() {
    // Dropping from the back moves no other client.
    while (!clients.empty()) {
        Drop(clients.size() - 1);
    }
    close(listenFd);
    struct stat now {};
    // The file is removed only if it is still the one made by the constructor; another program may
    // have replaced it since.
    if (lstat(path.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == socketDevice &&
        now.st_ino == socketInode) {
        unlink(path.c_str());
    }
}

void IpcServer::AddPollFds(std::vector<pollfd>& fds) const {
    // The listening socket comes first and client i follows at i + 1, counted from here; Serve's
    // `fds` must point at this entry, not at earlier ones in the vector.
    fds.push_back({listenFd, POLLIN, 0});
    for (const Client& client : clients) {
        // A client that hung up is only waited on to take its answers.
        const short events =
            short((client.hungUp ? 0 : POLLIN) | (client.unsent.empty() ? 0 : POLLOUT));
        fds.push_back({client.fd, events, 0});
    }
}

void IpcServer::Serve(const pollfd* fds, std::vector<IpcRequest>& out) {
    // The clients first, in the order AddPollFds listed them; those accepted now come after.
    std::vector<std::uint64_t> drop;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& client = clients[i];
        const short events = fds[i + 1].revents;
        // poll reports POLLERR even when no events were asked for, so a broken client that has
        // already hung up is noticed here.
        bool keep = !(client.hungUp && (events & POLLERR));
        if (keep && !client.hungUp && (events & (POLLIN | POLLHUP | POLLERR))) {
            keep = ReadFrom(client, out);
        }
        if (keep && (events & POLLOUT)) {
            keep = Flush(client);
        }
        // Only noted for now: erasing a client inside the loop would shift the later ones away
        // from their poll entries. Requests it already sent stay in `out`, and Reply ignores an id
        // that is gone.
        if (!keep) {
            drop.push_back(client.id);
        }
    }
    for (const std::uint64_t id : drop) {
        DropId(id);
    }
    // Accepting comes last, since a new client has no entry in `fds`.
    if (fds[0].revents & POLLIN) {
        Accept();
    }
}

void IpcServer::DropFinished() {
    // Runs backwards so that an erased client does not make the loop skip its neighbour. Called
    // before the answers to a client's last commands are queued, it would drop that client
    // unanswered.
    for (std::size_t i = clients.size(); i-- > 0;) {
        if (clients[i].hungUp && clients[i].unsent.empty()) {
            Drop(i);
        }
    }
}

void IpcServer::Accept() {
    while (true) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return; // EAGAIN: no one else waits; other errors concern that one client only
        }
        // A client over the limit is still accepted, then told why and closed; left waiting, it
        // would make poll report the listening socket again and again.
        if (clients.size() >= MaxClients) {
            const std::string refusal =
                "error: too many clients (" + std::to_string(MaxClients) + " are connected)\n";
            (void)send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        Client client;
        client.fd = fd;
        // Ids count up and are not handed out again, unlike descriptors, which the system reuses;
        // a late answer thus cannot reach a newer client.
        client.id = nextId++;
        clients.push_back(std::move(client));
    }
}

bool IpcServer::ReadFrom(Client& client, std::vector<IpcRequest>& out) {
    char bytes[4096];
    // One call takes at most 4096 bytes, so a busy client cannot hold up the others; poll reports
    // whatever remains next time.
    const ssize_t n = recv(client.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    // One line at a time, so that a line that is not a command keeps its place among them.
    auto take = [&](const ReadCommands& read) {
        for (const std::string& error : read.errors) {
            out.push_back({client.id, std::nullopt, error});
        }
        for (const Command& command : read.commands) {
            out.push_back({client.id, command, {}});
        }
    };
    // The end of input, or an error other than the two above, finishes a last line that had no
    // newline. The client is kept, as its commands may still be answered.
    if (n <= 0) {
        ReadCommands read;
        client.lines.Finish(read);
        take(read);
        client.hungUp = true;
        return true;
    }
    // Each piece runs through its newline or to the end of the bytes: "ab\ncd" is fed as "ab\n"
    // and then "cd", whose line may go on in a later call.
    for (std::size_t start = 0; start < std::size_t(n);) {
        const void* newline = std::memchr(bytes + start, '\n', std::size_t(n) - start);
        const std::size_t end =
            newline ? std::size_t(static_cast<const char*>(newline) - bytes) + 1 : std::size_t(n);
        ReadCommands read;
        client.lines.Feed(bytes + start, end - start, read);
        take(read);
        start = end;
    }
    return true;
}

void IpcServer::Reply(std::uint64_t id, const std::string& line) {
    for (Client& client : clients) {
        if (client.id == id) {
            client.unsent += line + "\n";
            // DropId invalidates `client` and the loop's iterator, so the function returns
            // straight after it.
            if (!Flush(client)) {
                DropId(id);
            }
            return;
        }
    }
}

bool IpcServer::Flush(Client& client) {
    while (!client.unsent.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the whole player.
        const ssize_t n = send(client.fd, client.unsent.data(), client.unsent.size(),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            break;
        }
        if (n <= 0) {
            return false; // the client is gone
        }
        client.unsent.erase(0, std::size_t(n));
    }
    // False also for a client that leaves too much unread, which keeps its queue from growing
    // without end; the callers drop it.
    return client.unsent.size() <= MaxUnreadBytes;
}

void IpcServer::DropId(std::uint64_t id) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (clients[i].id == id) {
            Drop(i);
            return;
        }
    }
}

void IpcServer::Drop(std::size_t index) {
    close(clients[index].fd);
    clients.erase(clients.begin() + std::ptrdiff_t(index));
}

} // namespace Kelbry::Play
