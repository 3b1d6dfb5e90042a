/*
 * One thread accepts connections and gives each its own worker, so scripts can run at the same
 * time and must guard what they share. A worker reads a single request up to the length its head
 * announces, records it under the mutex, lets the script answer on the raw socket and then closes
 * the connection. The destructor stops accepting first and then waits for the workers.
 */
#pragma once

// A scripted local API on a Unix socket, for the wire tests of the desktop's
// client: each connection's request is recorded and answered by the script.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brelk/desktop/local_json_context.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::desktop::testing {

class FakeHost {
  public:
    // Gets the whole request (head and body); writes the raw reply to the socket.
    using Script = std::function<void(const std::string& request, int socket)>;

    FakeHost(std::filesystem::path socket, Script script)
        : path_(std::move(socket)), script_(std::move(script)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The struct is zeroed and its last byte is never written, so the path stays
        // null-terminated.
        path_.string().copy(address.sun_path, sizeof address.sun_path - 1);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        // The thread starts last, after the socket is set to listen, so a client may connect as
        // soon as the constructor returns.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeHost() {
        // The order matters: the flag and the shutdown end a blocked accept, and joining that
        // thread first means no worker can be added while the workers are joined. A script that
        // never returns blocks here.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        for (auto& worker : workers_) worker.join();
        ::close(listener_);
    }

    // A host.json record for this server, naming this process as the host.
    HostInstance Instance() const {
        HostInstance host;
        host.pid = static_cast<std::int32_t>(::getpid());
        host.started = tov::local::process_start_time(::getpid()).value_or(0);
        host.address = path_.string();
        host.token = "secret-token";
        host.executable = "/elsewhere/host/brelk-tov-host";
        return host;
    }

    // Returns a copy made under the lock, so the caller can go through it while workers add more.
    std::vector<std::string> Requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

    static void Write(int socket, std::string_view bytes) {
        while (!bytes.empty()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client
            // that has hung up into an error, which drops the rest, instead of a SIGPIPE that
            // would end the test process.
            const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    static std::string Reply(int status, std::string_view reason, std::string_view body) {
        return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
               "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
    }

  private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            workers_.emplace_back([this, client] {
                std::string request;
                char buffer[4096];
                // Total request size, unknown until the blank line after the head has arrived.
                // With that line at offset 76 and a content length of 5, it becomes 76 + 4 + 5 =
                // 85.
                std::size_t need = std::string::npos;
                while (need == std::string::npos || request.size() < need) {
                    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                    // A client that stops early still has its partial request recorded and passed
                    // to the script.
                    if (n <= 0) break;
                    request.append(buffer, static_cast<std::size_t>(n));
                    const auto end = request.find("\r\n\r\n");
                    if (end != std::string::npos && need == std::string::npos) {
                        std::size_t length = 0;
                        const auto at = request.find("Content-Length: ");
                        // Only a match inside the head counts, not the same words in the body. The
                        // spelling must be exact, or the length stays 0; 16 is the length of the
                        // searched text.
                        if (at != std::string::npos && at < end)
                            length = std::stoul(request.substr(at + 16));
                        need = end + 4 + length;
                    }
                }
                {
                    const std::lock_guard lock(mutex_);
                    // Recorded before the script replies, so a client that has its answer finds
                    // its request in Requests().
                    requests_.push_back(request);
                }
                script_(request, client);
                ::shutdown(client, SHUT_RDWR);
                ::close(client);
            });
        }
    }

    std::filesystem::path path_;
    Script script_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Only the accepting thread adds to this, and the destructor reads it after joining that
    // thread, so it needs no lock.
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace brelk::desktop::testing
