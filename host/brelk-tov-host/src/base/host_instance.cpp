/*
 * Publishes, reads back and deletes the JSON record by which a running host is found, and makes
 * random values for its endpoint name and token. A write replaces the file and then sets a flag in
 * HostInstanceFile; the destructor acts on that flag, so a run that fails before its first write
 * leaves an earlier record in place. Reading yields just pid and start time, and treats malformed
 * content like an absent file.
 */
#include "base/host_instance.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/atomic_file.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_host/base/stores.hpp"

namespace brelk::host::base {

HostInstanceFile::~HostInstanceFile() {
    if (!written_) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

std::string serialize_host_instance(const HostInstance& record) {
    nlohmann::ordered_json value;
    value["pid"] = record.pid;
    value["started"] = record.started;
    value["address"] = record.address;
    value["token"] = record.token;
    value["executable"] = record.executable;
    value["draining"] = record.draining;
    value["starting"] = record.starting;
    return common::json::dump(value);
}

std::optional<HostInstance> read_host_process(const std::filesystem::path& path) {
    const auto text = platform::read_file(path);
    if (!text) return std::nullopt;
    const auto value = nlohmann::json::parse(*text, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto pid = value.find("pid");
    const auto started = value.find("started");
    // The type test comes before the value is fetched, so -1, 1.5 or "12" give no record instead
    // of a converted number. The range test refuses 4294967296, which would become 0 when narrowed
    // to 32 bits.
    if (pid == value.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() == 0 ||
        pid->get<std::uint64_t>() > UINT32_MAX || started == value.end() ||
        !started->is_number_integer()) {
        return std::nullopt;
    }
    HostInstance record;
    record.pid = pid->get<std::uint32_t>();
    record.started = started->get<std::int64_t>();
    return record;
}

Status write_host_instance_file(HostInstanceFile& file, const HostInstance& record) {
    if (auto ok = write_text_atomic(file.path_, serialize_host_instance(record)); !ok) return ok;
    file.written_ = true;
    return {};
}

Status write_host_instance(HostInstanceFile& file, const HostInstance& record) {
    return write_host_instance_file(file, record);
}

std::string new_endpoint_name() { return "brelk-tov-" + tov::local::new_id(); }

Result<std::string> new_bearer_token() {
    const auto bytes = platform::random_bytes(32);
    if (!bytes) return fail(ErrorKind::Internal, "CSPRNG failed");
    // 32 bytes are ten groups of three and two bytes over, which makes 44 Base64 characters with
    // one '=' at the end; dropping it leaves 43.
    std::string token = common::text::base64_encode(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    while (!token.empty() && token.back() == '=') token.pop_back();
    for (char& c : token) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return token;
}

}  // namespace brelk::host::base
