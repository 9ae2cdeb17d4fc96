// The device socket on POSIX: a Unix stream socket.
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "endpoint.h"

namespace vboard {
namespace {

// Requests arrive in bursts of small exchanges; reading what is there in one
// call keeps the full reset (12288 requests) fast.
constexpr std::size_t kReadBufferBytes = 64 * 1024;
// Up to this many connections may wait in the kernel's queue before accept takes them.
constexpr int kListenBacklog = 16;

// Owns the accepted descriptor and closes it on destruction; reads go through its own buffer,
// writes go straight to the socket.
class SocketConnection final : public Connection {
public:
    explicit SocketConnection(int fd) : fd_(fd), buffer_(kReadBufferBytes) {}
    ~SocketConnection() override { ::close(fd_); }

    // Copies from the buffered bytes first and calls recv only once they run out, so one recv can
    // serve several small requests. For example, asking 24 bytes with 10 buffered copies 10,
    // refills, then copies 14. A stream that ends partway returns false after a partial copy.
    bool read(void *data, std::size_t length) override {
        auto *out = static_cast<std::uint8_t *>(data);
        while (length > 0) {
            if (begin_ == end_) {
                if (!fill()) return false;
            }
            const std::size_t take = std::min(length, end_ - begin_);
            std::memcpy(out, buffer_.data() + begin_, take);
            begin_ += take;
            out += take;
            length -= take;
        }
        return true;
    }

    bool write(const void *data, std::size_t length) override {
        const auto *in = static_cast<const std::uint8_t *>(data);
        while (length > 0) {
            // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE signal.
            const ssize_t sent = ::send(fd_, in, length, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            // Zero bytes sent counts as failure, so the loop cannot spin.
            if (sent <= 0) return false;
            in += sent;
            length -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    bool write_with_descriptor(const void *data, std::size_t length, int fd) override {
        // The descriptor travels alongside data bytes, so an empty message cannot carry it.
        if (length == 0) return false;
        iovec part{const_cast<void *>(data), length};
        // Aligned so the cmsghdr placed at its start is valid; CMSG_SPACE leaves room for one int
        // plus padding.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *passed = CMSG_FIRSTHDR(&message);
        passed->cmsg_level = SOL_SOCKET;
        passed->cmsg_type = SCM_RIGHTS;
        passed->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(passed), &fd, sizeof fd);
        ssize_t sent;
        do {
            sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        // A partial sendmsg is finished by write, without the control part.
        if (sent <= 0) return false;
        // The descriptor went with the first byte; the rest follows plainly.
        return write(static_cast<const std::uint8_t *>(data) + sent, length - static_cast<std::size_t>(sent));
    }

    // shutdown, not close: the descriptor stays valid while another thread may still be blocked on
    // it, and that thread's recv returns 0. The descriptor is closed only by the destructor.
    void interrupt() override { ::shutdown(fd_, SHUT_RDWR); }

private:
    // Called only when the buffer is empty, so restarting at offset 0 drops nothing; end of stream
    // and errors both give false.
    bool fill() {
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
            return true;
        }
    }

    int fd_;
    std::vector<std::uint8_t> buffer_;
    // The unread bytes are buffer_[begin_, end_).
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

class SocketEndpoint final : public Endpoint {
public:
    SocketEndpoint(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~SocketEndpoint() override {
        close();
        ::close(fd_);
    }

    // closed_ is checked after accept returns, so a client accepted while close runs is dropped.
    // ECONNABORTED, a client gone before being taken, is skipped.
    std::unique_ptr<Connection> accept() override {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client >= 0) {
                std::lock_guard lock(mutex_);
                if (closed_) {
                    ::close(client);
                    return nullptr;
                }
                return std::make_unique<SocketConnection>(client);
            }
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return nullptr;
        }
    }

    // Repeated calls do nothing. The descriptor stays open until the destructor, so a thread still
    // in accept never uses a reused number.
    void close() override {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::unlink(path_.c_str());
    }

private:
    int fd_;
    std::string path_;
    std::mutex mutex_;
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<Endpoint> open_endpoint(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit in sun_path.
    if (path.empty() || path.size() >= sizeof address.sun_path) return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // Errors are ignored here; a missing directory makes bind fail.
    if (!parent.empty()) std::filesystem::create_directories(parent, error);

    // SOCK_CLOEXEC keeps the socket out of programs started through exec.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // A socket file left by a board that died is replaced.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SocketEndpoint>(fd, path);
}

}  // namespace vboard
