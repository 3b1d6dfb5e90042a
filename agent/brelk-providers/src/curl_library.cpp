/*
 * Binds libcurl's functions at run time into a table of typed pointers. The first call to
 * curl_library() runs load(), which opens the library, looks up the symbols through bind() and
 * then initialises libcurl. The outcome, either the full table or one error, stays in a
 * function-local static that later calls read. A table is handed out only when every lookup and
 * the initialisation succeeded, so callers need to test the result once, not each pointer.
 */
#include "curl_library.hpp"

#include <optional>

#include "brelk/platform/shared_library.hpp"

namespace brelk::providers {

namespace {

struct Loaded {
    std::optional<platform::SharedLibrary> library;  // kept loaded for the whole process
    // Starts as an error, so a Loaded that load() has not filled reads as a failure and not as a
    // table of null pointers.
    Result<CurlLibrary> table = std::unexpected(Error{});
};

// The slot's own type picks the type of the looked-up symbol, so a pointer declared in CurlLibrary
// must match libcurl's prototype exactly. On failure the slot keeps its old value.
template <class Pointer>
Status bind(const platform::SharedLibrary& lib, Pointer& slot, const char* name) {
    auto address = lib.symbol<Pointer>(name);
    if (!address) return std::unexpected(address.error());
    slot = *address;
    return {};
}

Loaded load() {
    Loaded out;
    auto lib = platform::SharedLibrary::open("libcurl.so.4");
    if (!lib) {
        out.table = std::unexpected(lib.error());
        return out;
    }
    CurlLibrary t{};
    CURLcode (*global_init)(long) = nullptr;
    // The braced list is built in full before the loop body runs, so all lookups are tried and the
    // first failure in list order is reported. If curl_multi_poll and curl_multi_wakeup are both
    // missing, the error is the one for curl_multi_poll.
    for (auto status : {bind(*lib, global_init, "curl_global_init"),
                        bind(*lib, t.easy_init, "curl_easy_init"),
                        bind(*lib, t.easy_cleanup, "curl_easy_cleanup"),
                        bind(*lib, t.easy_setopt, "curl_easy_setopt"),
                        bind(*lib, t.easy_getinfo, "curl_easy_getinfo"),
                        bind(*lib, t.easy_strerror, "curl_easy_strerror"),
                        bind(*lib, t.multi_init, "curl_multi_init"),
                        bind(*lib, t.multi_cleanup, "curl_multi_cleanup"),
                        bind(*lib, t.multi_add_handle, "curl_multi_add_handle"),
                        bind(*lib, t.multi_remove_handle, "curl_multi_remove_handle"),
                        bind(*lib, t.multi_perform, "curl_multi_perform"),
                        bind(*lib, t.multi_poll, "curl_multi_poll"),
                        bind(*lib, t.multi_info_read, "curl_multi_info_read"),
                        bind(*lib, t.multi_wakeup, "curl_multi_wakeup"),
                        bind(*lib, t.share_init, "curl_share_init"),
                        bind(*lib, t.share_setopt, "curl_share_setopt"),
                        bind(*lib, t.share_cleanup, "curl_share_cleanup"),
                        bind(*lib, t.slist_append, "curl_slist_append"),
                        bind(*lib, t.slist_free_all, "curl_slist_free_all"),
                        bind(*lib, t.getdate, "curl_getdate")}) {
        if (!status) {
            out.table = std::unexpected(status.error());
            return out;
        }
    }
    // Comes after the lookups because both global_init and the easy_strerror used in the message
    // must be bound by then.
    if (const auto code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        out.table = fail(ErrorKind::Internal,
                         "libcurl could not be initialised: " + std::string(t.easy_strerror(code)));
        return out;
    }
    // The handle leaves this function together with the table, whose pointers lead into the
    // library's code.
    out.library = std::move(*lib);
    out.table = t;
    return out;
}

}  // namespace

const Result<CurlLibrary>& curl_library() {
    // The language runs this initialiser once even when several threads arrive together; the
    // others wait for it. A failure is kept as well, so there is no second attempt.
    static const Loaded loaded = load();
    return loaded.table;
}

}  // namespace brelk::providers
