#pragma once

// The discovery file host.json: where the local API listens, its bearer token and
// the process that serves it.
//
//     HostInstanceFile file(data / "host.json");
//     if (auto ok = base::write_host_instance(file, record); !ok) return ok;
//     // ... the file is deleted when `file` goes, once it was written
//
// The token is written only into this private file: never printed, never logged.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "brelk/common/error.hpp"

namespace brelk::host::base {

// The content of host.json; keys in this order.
struct HostInstance {
    std::uint32_t pid = 0;
    std::int64_t started = 0;  // process creation, ms since 1970-01-01 UTC
    std::string address;
    std::string token;
    std::string executable;
    bool draining = false;
    bool starting = true;

    friend bool operator==(const HostInstance&, const HostInstance&) = default;
};

// Owns host.json for one run: deletes it at the end once it was written.
class HostInstanceFile {
  public:
    explicit HostInstanceFile(std::filesystem::path path) : path_(std::move(path)) {}
    HostInstanceFile(const HostInstanceFile&) = delete;
    HostInstanceFile& operator=(const HostInstanceFile&) = delete;
    ~HostInstanceFile();

    const std::filesystem::path& path() const { return path_; }
    bool written() const { return written_; }

  private:
    friend Status write_host_instance_file(HostInstanceFile& file, const HostInstance& record);
    std::filesystem::path path_;
    bool written_ = false;
};

// Compact JSON with the seven keys in order.
std::string serialize_host_instance(const HostInstance& record);

// The process a host.json left behind names: its pid and start time (the other
// fields stay empty). None when there is no such file or it names no process.
std::optional<HostInstance> read_host_process(const std::filesystem::path& path);

// Replaces host.json with the record (atomic replacement) and marks it written.
Status write_host_instance(HostInstanceFile& file, const HostInstance& record);

// "brelk-tov-" and a fresh 32-hex identifier.
std::string new_endpoint_name();

// 32 random bytes in URL-safe Base64 without padding (43 characters); the error
// "CSPRNG failed" when the random source fails.
Result<std::string> new_bearer_token();

}  // namespace brelk::host::base
