// The libcurl-backed HttpClient (see the design note in http_client.hpp).

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/notify.hpp"
#include "brelk/providers/http_client.hpp"
#include "curl_library.hpp"
#include "text_util.hpp"

namespace brelk::providers {

namespace asio = boost::asio;

namespace {

// A response's bytes wait for their reader up to this much; the worker stops receiving beyond it.
constexpr std::size_t max_queued_bytes = std::size_t{1} << 20;
// Pieces the worker hands on are joined into chunks of about this size: an event stream comes in
// pieces of a few dozen bytes (one chunk of the transfer encoding each), and a chunk for each
// would wake the reader for each.
constexpr std::size_t joined_chunk_bytes = 64 * 1024;
// curl's own upload buffer, and the largest it takes.
constexpr std::uint64_t kDefaultUploadBuffer = std::uint64_t{64} << 10;
constexpr std::uint64_t kLargestUploadBuffer = std::uint64_t{2} << 20;

// The loaded libcurl; only called where a client could load it.
const CurlLibrary& curl() { return *curl_library(); }

// State shared by the worker thread of one transfer and its awaiting side.
// The wake-up channel belongs to the awaiting side (it must not outlive its io_context); the
// worker reaches it only through this pointer, under the mutex.
struct Transfer {
    // Null while nobody waits. Set by attach and cleared by detach, so the worker never signals an
    // object that is gone.
    common::Notify* notify = nullptr;
    // Guards the fields both sides use. abort is atomic and also read without it; pending and easy
    // are touched by the worker alone.
    std::mutex mutex;
    // Signalled when a chunk has been used up or the transfer is aborted; on_write waits on it.
    std::condition_variable space;
    bool head_ready = false;
    int status = 0;
    Headers headers;
    // Header lines of the block now arriving. They move to headers once the block turns out to be
    // the final head.
    Headers pending;
    std::deque<std::string> chunks;
    // A chunk counts in full until its last byte has been read.
    std::size_t queued_bytes = 0;  // of the chunks
    bool finished = false;
    std::optional<std::string> error;
    // The upload source's own error, kept apart because libcurl would report only that a callback
    // aborted.
    std::optional<std::string> body_error;
    // Set only while the worker drives this transfer. The worker goes on to use the same handle
    // for others, so a stale pointer here would wake the wrong one.
    CURLM* multi = nullptr;
    std::atomic<bool> abort{false};
    CURL* easy = nullptr;
    // When the head must have come; set before the worker takes the transfer. The worker
    // gives up at that time and sets head_timed_out (under the mutex) before it finishes.
    std::optional<std::chrono::steady_clock::time_point> head_deadline;
    bool head_timed_out = false;

    // Called with the mutex held.
    void wake() {
        if (notify != nullptr) notify->notify_one();
    }

    void attach(common::Notify* n) {
        const std::lock_guard lock(mutex);
        notify = n;
    }

    void detach(common::Notify* n) {
        const std::lock_guard lock(mutex);
        // Clears only its own channel. When send returns, the new CurlBody has already attached
        // its own, and the detach in send's guard must leave that one in place.
        if (notify == n) notify = nullptr;
    }

    void request_abort() {
        // Stored before the lock is taken. A writer in on_write then either sees the flag in its
        // wait condition or is already waiting when notify_all comes, so the wake-up cannot be
        // missed.
        abort.store(true);
        const std::lock_guard lock(mutex);
        space.notify_all();
        if (multi != nullptr) {
            // Ends a multi_poll early; otherwise the worker could sleep for up to a second before
            // it saw the flag.
            curl().multi_wakeup(multi);
        }
    }
};

// libcurl calls this for each header line, including the status line and the blank line that ends
// the block. Returning anything but n would make it fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new status line starts a new block, so headers of an interim response do not mix with
        // those of the final one.
        t->pending = Headers{};
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        // An interim head such as 100 is passed over, and the next status line clears its headers.
        // The first head accepted stays: a later blank line changes neither status nor headers.
        if (code >= 200 || code == 0) {
            const std::lock_guard lock(t->mutex);
            if (!t->head_ready) {
                t->head_ready = true;
                t->status = static_cast<int>(code);
                t->headers = std::move(t->pending);
            }
            t->wake();
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->pending.add(std::string(text::trim_ascii(line.substr(0, colon))),
                       std::string(text::trim_ascii(line.substr(colon + 1))));
    }
    return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::unique_lock lock(t->mutex);
    // Blocks the worker itself, which stops receiving until the reader catches up. The limit is
    // tested before the piece is added, so the queue can exceed it by one piece.
    t->space.wait(lock, [t] { return t->abort.load() || t->queued_bytes < max_queued_bytes; });
    if (t->abort.load()) {
        // Fewer bytes than were offered makes libcurl end the transfer with a write error.
        return 0;
    }
    // The reader waits only once it has taken every chunk: bytes joined to a chunk it has not
    // finished reach it without a wake-up.
    const bool wake = !t->head_ready || t->chunks.empty();
    // Body bytes arrived before any head was published, so the head is published here with what is
    // known.
    if (!t->head_ready) {
        long code = 0;
        curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        t->head_ready = true;
        t->status = static_cast<int>(code);
        t->headers = std::move(t->pending);
    }
    // A chunk of 60 KiB takes a 4 KiB piece and is then full; one more byte starts a new chunk.
    // Appending to a chunk the reader is partway through is fine, as the reader keeps an offset
    // and copies under the mutex.
    if (!t->chunks.empty() && t->chunks.back().size() + n <= joined_chunk_bytes)
        t->chunks.back().append(data, n);
    else
        t->chunks.emplace_back(data, n);
    t->queued_bytes += n;
    if (wake) t->wake();
    return n;
}

// Lives on the stack of run for the length of the transfer and holds a share in the body source.
struct ReadContext {
    Transfer* transfer;
    std::shared_ptr<BodySource> source;
};

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<ReadContext*>(user);
    if (ctx->transfer->abort.load()) {
        return CURL_READFUNC_ABORT;
    }
    auto r = ctx->source->read(std::span<char>(buffer, size * count));
    if (!r) {
        const std::lock_guard lock(ctx->transfer->mutex);
        // Kept for run, which prefers it to libcurl's own text for the aborted callback.
        ctx->transfer->body_error = std::move(r.error());
        return CURL_READFUNC_ABORT;
    }
    // Zero tells libcurl that the body has ended.
    return *r;
}

// A nonzero result makes libcurl abort the transfer. It is called only because run sets
// CURLOPT_NOPROGRESS to 0.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->abort.load() ? 1 : 0;
}

// The deleters go through the loaded library. unique_ptr does not call them for null, so they do
// no harm where the library failed to load.
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
struct EasyDeleter {
    void operator()(CURL* e) const { curl().easy_cleanup(e); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl().multi_cleanup(m); }
};

// The body of a response whose transfer is still running on its worker.
class CurlBody final : public BodyStream {
  public:
    explicit CurlBody(std::shared_ptr<Transfer> t)
        : t_(std::move(t)), notify_(std::make_unique<common::Notify>()) {
        // Chunks that came before this point are not missed, because read looks at the queue
        // before it waits.
        t_->attach(notify_.get());
    }
    ~CurlBody() override {
        // Detached first, so the worker can no longer reach notify_ when it is destroyed. The
        // abort then ends a transfer whose body was not read to the end.
        t_->detach(notify_.get());
        t_->request_abort();
    }

    asio::awaitable<std::expected<std::size_t, ReadError>> read(
        std::span<char> buffer, common::CancellationToken stop) override {
        while (true) {
            // Checked again after each wake-up, since a wake-up alone does not promise data.
            // Cancelling takes nothing from the queue.
            if (auto ready = read_ready(buffer)) co_return std::move(*ready);
            const auto woken = co_await notify_->wait(stop);
            if (!woken || stop.is_cancelled()) {
                co_return std::unexpected(
                    ReadError{ReadError::Kind::Cancelled, std::string(cancellation_text)});
            }
        }
    }

    // Gives nullopt when nothing has come yet, 0 at the end of the body and an error for a failed
    // transfer. Queued chunks come first, so bytes received before a failure are still delivered.
    // An empty buffer also gives 0, so callers need one with room.
    std::optional<std::expected<std::size_t, ReadError>> read_ready(
        std::span<char> buffer) override {
        std::unique_lock lock(t_->mutex);
        if (!t_->chunks.empty()) {
            auto& front = t_->chunks.front();
            // One call takes from one chunk only: with a 4096-byte buffer, a 10000-byte chunk goes
            // out as 4096, 4096 and 1808.
            const std::size_t n = std::min(buffer.size(), front.size() - offset_);
            std::memcpy(buffer.data(), front.data() + offset_, n);
            offset_ += n;
            if (offset_ == front.size()) {
                t_->queued_bytes -= front.size();
                t_->chunks.pop_front();
                offset_ = 0;
                t_->space.notify_all();
            }
            return n;
        }
        if (t_->finished) {
            if (t_->error) return std::unexpected(ReadError{ReadError::Kind::Failed, *t_->error});
            return std::size_t{0};
        }
        return std::nullopt;
    }

  private:
    std::shared_ptr<Transfer> t_;
    std::unique_ptr<common::Notify> notify_;
    std::size_t offset_ = 0;
};

class CurlClient final : public HttpClient, public std::enable_shared_from_this<CurlClient> {
  public:
    explicit CurlClient(std::optional<std::chrono::milliseconds> limit) : limit_(limit) {
        if (!curl_library()) return;  // every request ends with the loader's error
        // Each request gets a new easy handle and each worker has its own multi handle, so what is
        // to be reused between requests is kept in this share.
        share_ = curl().share_init();
        curl().share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlClient::lock_share);
        curl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock_share);
        curl().share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }

    ~CurlClient() override {
        std::vector<std::thread> threads;
        {
            const std::lock_guard lock(pool_mutex_);
            closing_ = true;
            // Queued and running transfers are both aborted, including those whose response body
            // is still being read. Workers still take the queued jobs, and run finishes them with
            // an error so that their waiters wake.
            for (auto& job : jobs_) job.transfer->request_abort();
            for (auto& transfer : running_) transfer->request_abort();
            // The threads are moved out and joined without the lock, because a worker needs
            // pool_mutex_ to leave its loop.
            threads.swap(threads_);
        }
        pool_wake_.notify_all();
        for (auto& thread : threads) thread.join();
        // Only after the joins, as the workers' easy handles use the share.
        if (share_ != nullptr) curl().share_cleanup(share_);
    }

    asio::awaitable<std::expected<HttpResponse, HttpError>> send(
        HttpRequest request, common::CancellationToken stop,
        std::optional<std::chrono::milliseconds> head_limit) override {
        auto transfer = std::make_shared<Transfer>();
        // Declared before the guard, so it is destroyed after the guard has detached it.
        common::Notify notify;
        transfer->attach(&notify);
        // Abandoning this wait (cancellation or a dropped task) aborts the transfer.
        struct AbortGuard {
            std::shared_ptr<Transfer> t;
            common::Notify* n;
            bool armed = true;
            ~AbortGuard() {
                t->detach(n);
                if (armed) t->request_abort();
            }
        } guard{transfer, &notify};
        // The worker keeps the head's time limit, so this side waits for its wake-up alone.
        if (head_limit) transfer->head_deadline = std::chrono::steady_clock::now() + *head_limit;
        // The deadline is already running here, so time spent waiting for a worker counts against
        // the head limit.
        start(transfer, std::move(request));
        while (true) {
            std::optional<HttpResponse> head;
            {
                const std::lock_guard lock(transfer->mutex);
                // Tested before finished: a short response may be complete by now, and its head
                // must still be returned along with the queued body.
                if (transfer->head_ready) {
                    head.emplace();
                    head->status = transfer->status;
                    head->headers = transfer->headers;
                } else if (transfer->finished && transfer->head_timed_out) {
                    co_return std::unexpected(HttpError{HttpError::Kind::TimedOut, "Timed out."});
                } else if (transfer->finished) {
                    co_return std::unexpected(HttpError{HttpError::Kind::Failed,
                                                        transfer->error.value_or("No response.")});
                }
            }
            if (head) {
                // From here the CurlBody has the duty to abort, through its destructor.
                guard.armed = false;
                head->body = std::make_unique<CurlBody>(transfer);
                co_return std::move(*head);
            }
            const Status woken = co_await notify.wait(stop);
            if (!woken || stop.is_cancelled()) {
                co_return std::unexpected(
                    HttpError{HttpError::Kind::Cancelled, std::string(cancellation_text)});
            }
        }
    }

  private:
    struct Job {
        std::shared_ptr<Transfer> transfer;
        HttpRequest request;
    };

    // Each kind of shared data has its own mutex, and unlock_share must compute the same index.
    // The access kind is ignored, so readers also exclude one another.
    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<CurlClient*>(user)
            ->share_locks_[static_cast<std::size_t>(data) % lock_count]
            .lock();
    }
    static void unlock_share(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlClient*>(user)
            ->share_locks_[static_cast<std::size_t>(data) % lock_count]
            .unlock();
    }

    // Hands the transfer to an idle worker, or to a new one when every worker is busy.
    void start(const std::shared_ptr<Transfer>& transfer, HttpRequest request) {
        const std::lock_guard lock(pool_mutex_);
        jobs_.push_back(Job{transfer, std::move(request)});
        // idle_ still counts a worker that was notified but has not woken yet. With one idle
        // worker, the first job gives 1 > 1, false, and wakes it; a second job before it wakes
        // gives 2 > 1 and starts a new thread.
        if (jobs_.size() > idle_) {
            threads_.emplace_back([this] { work(); });
        } else {
            pool_wake_.notify_one();
        }
    }

    // A worker: runs one transfer after another with its own multi handle, until the
    // client closes.
    void work() {
        std::unique_ptr<CURLM, MultiDeleter> multi;
        if (curl_library()) multi.reset(curl().multi_init());
        for (;;) {
            std::optional<Job> job;
            {
                std::unique_lock lock(pool_mutex_);
                ++idle_;
                pool_wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
                --idle_;
                // Reached with an empty queue only when the client is closing, so jobs still
                // queued at that time are taken first.
                if (jobs_.empty()) return;
                job.emplace(std::move(jobs_.front()));
                jobs_.pop_front();
                // Moved from jobs_ to running_ under one lock, so the destructor finds the
                // transfer in one of the two and can abort it.
                running_.push_back(job->transfer);
            }
            run(*job->transfer, std::move(job->request), multi.get());
            {
                const std::lock_guard lock(pool_mutex_);
                std::erase(running_, job->transfer);
            }
        }
    }

    // Runs one transfer to its end on the worker's thread. Each way out sets finished and wakes
    // the waiter; a path that did not would leave send or a body read waiting. request is held by
    // value because libcurl keeps pointers into it.
    void run(Transfer& t, HttpRequest request, CURLM* multi) {
        if (const auto& lib = curl_library(); !lib) {
            const std::lock_guard lock(t.mutex);
            t.finished = true;
            t.error = lib.error().message;
            t.wake();
            return;
        }
        std::unique_ptr<CURL, EasyDeleter> easy(curl().easy_init());
        std::array<char, CURL_ERROR_SIZE> errbuf{};
        std::unique_ptr<curl_slist, SlistDeleter> header_list;
        ReadContext read_ctx{&t, nullptr};
        const auto finish = [&t](std::optional<std::string> error) {
            const std::lock_guard lock(t.mutex);
            t.finished = true;
            t.error = std::move(error);
            t.wake();
        };
        if (!easy || multi == nullptr) {
            finish("Failed to start an HTTP request.");
            return;
        }
        if (t.abort.load()) {
            finish("The request was abandoned.");
            return;
        }
        // The callbacks ask this handle for the status code, so it is set before the transfer
        // starts.
        t.easy = easy.get();
        CURL* e = easy.get();
        curl().easy_setopt(e, CURLOPT_URL, request.url.c_str());
        curl().easy_setopt(e, CURLOPT_SHARE, share_);
        curl().easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf.data());
        // Keeps libcurl from using signals, which do not mix with several threads.
        curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // A redirect is returned to the caller as an ordinary response.
        curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // libcurl also decodes these encodings, so the queue holds decoded bytes.
        curl().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        curl().easy_setopt(e, CURLOPT_MAXAGE_CONN, 120L);
        curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
        curl().easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
        curl().easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl().easy_setopt(e, CURLOPT_XFERINFODATA, &t);
        // The request's own limit replaces the client's. It covers the whole transfer, body
        // included, unlike the head deadline.
        const auto limit = request.total_limit ? request.total_limit : limit_;
        if (limit) {
            curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));
        }
        if (auto* text = std::get_if<std::string>(&request.body)) {
            // The size is given because the body may contain zero bytes, where libcurl would
            // otherwise stop. The text is not copied and must stay alive until the transfer ends.
            curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(text->size()));
            curl().easy_setopt(e, CURLOPT_POSTFIELDS, text->data());
        } else if (auto* streamed = std::get_if<StreamedBody>(&request.body)) {
            read_ctx.source = streamed->source;
            curl().easy_setopt(e, CURLOPT_POST, 1L);
            curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(streamed->length));
            curl().easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
            curl().easy_setopt(e, CURLOPT_READDATA, &read_ctx);
            // A long conversation's body goes in one read and as few sends as the socket
            // takes, not a send and two polls of the transfer loop for each 64 KB of it.
            if (streamed->length > kDefaultUploadBuffer) {
                // A 100 KiB body gets a 100 KiB buffer; a 5 MiB body gets the 2 MiB maximum.
                const auto buffer = std::min<std::uint64_t>(streamed->length, kLargestUploadBuffer);
                curl().easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(buffer));
            }
        }
        // A GET with a body takes the second branch, which changes only the method name and keeps
        // the body.
        if (request.method == "GET" && std::holds_alternative<std::monostate>(request.body)) {
            curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (request.method != "POST") {
            curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // libcurl writes the length itself from the size set above, and a caller's value could
        // contradict it.
        request.headers.remove("content-length");
        // An empty value becomes the line "expect:", which tells libcurl to leave its own Expect
        // header out and so not wait for a 100 response before a large body.
        request.headers.set("expect", "");
        for (const auto& [name, value] : request.headers.entries()) {
            // In libcurl a name with nothing after the colon removes that header, so a header with
            // an empty value is not sent.
            const std::string line = value.empty() ? name + ":" : name + ": " + value;
            curl_slist* next = curl().slist_append(header_list.get(), line.c_str());
            // A failed append leaves the old list as it was, still owned by header_list and freed
            // on return.
            if (next == nullptr) {
                finish("Failed to start an HTTP request.");
                return;
            }
            (void)header_list.release();
            // next is normally the same head as before. Without the release above, reset would
            // free the list that was just extended.
            header_list.reset(next);
        }
        curl().easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
        curl().multi_add_handle(multi, e);
        {
            const std::lock_guard lock(t.mutex);
            // An abort before this point finds no handle to wake, but the loop condition below
            // sees its flag; a later one wakes the poll.
            t.multi = multi;
        }
        int running = 1;
        // True from the start when there is no deadline. Once true it stays so, and the loop no
        // longer takes the lock for it.
        bool head_seen = !t.head_deadline;
        while (running != 0 && !t.abort.load()) {
            if (curl().multi_perform(multi, &running) != CURLM_OK) {
                break;
            }
            if (running == 0 || t.abort.load()) break;
            int wait_ms = 1000;
            if (!head_seen) {
                const std::lock_guard lock(t.mutex);
                head_seen = t.head_ready;
            }
            if (!head_seen) {
                const auto left = *t.head_deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero()) {
                    const std::lock_guard lock(t.mutex);
                    // send reports a timeout once it also sees finished, which is set at the end
                    // of run.
                    t.head_timed_out = true;
                    break;
                }
                // Rounded up, so 0.4 ms left waits 1 ms; rounding down to 0 would make the loop
                // spin until the deadline.
                const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                // With 2500 ms left the wait is 1000, with 300 left it is 300, so the poll does
                // not sleep past the deadline.
                wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, left_ms));
            }
            curl().multi_poll(multi, nullptr, 0, wait_ms, nullptr);
        }
        // Stands when the loop was left before libcurl reported a result: an abort, a head timeout
        // or a failed multi_perform.
        CURLcode result = CURLE_ABORTED_BY_CALLBACK;
        int queued = 0;
        // Read before the handle is removed, since removal drops its pending message.
        while (CURLMsg* msg = curl().multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
            }
        }
        {
            const std::lock_guard lock(t.mutex);
            t.multi = nullptr;
        }
        // The handle must leave the multi before it is cleaned up on return, because the worker
        // uses the multi again for its next transfer.
        curl().multi_remove_handle(multi, e);
        std::optional<std::string> error;
        // An HTTP status such as 404 is not an error at this level. The most telling cause comes
        // first: the upload source's error, then an abort, then libcurl's detailed text, then its
        // general text for the code.
        if (result != CURLE_OK) {
            std::optional<std::string> body_error;
            {
                const std::lock_guard lock(t.mutex);
                body_error = t.body_error;
            }
            if (body_error) {
                error = std::move(body_error);
            } else if (t.abort.load()) {
                error = "The request was abandoned.";
            } else if (errbuf[0] != '\0') {
                error = std::string(errbuf.data());
            } else {
                error = std::string(curl().easy_strerror(result));
            }
        }
        t.easy = nullptr;
        finish(std::move(error));
    }

    static constexpr std::size_t lock_count = 8;
    std::optional<std::chrono::milliseconds> limit_;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, lock_count> share_locks_;
    // The workers and the transfers waiting for one.
    std::mutex pool_mutex_;
    // Signals new jobs and the closing of the client.
    std::condition_variable pool_wake_;
    std::deque<Job> jobs_;
    // Transfers now on a worker, kept so that the destructor can abort them.
    std::vector<std::shared_ptr<Transfer>> running_;
    std::vector<std::thread> threads_;
    // Workers waiting for a job; changed only under pool_mutex_.
    std::size_t idle_ = 0;
    bool closing_ = false;
};

}  // namespace

namespace http_client {

std::shared_ptr<HttpClient> build_client(std::optional<std::chrono::milliseconds> total_limit) {
    return std::make_shared<CurlClient>(total_limit);
}

std::optional<std::chrono::milliseconds> parse_http_date_delay(
    std::string_view value, std::chrono::system_clock::time_point now);

std::optional<std::chrono::milliseconds> parse_http_date_delay(
    std::string_view value, std::chrono::system_clock::time_point now) {
    // getdate needs a terminated string, which a view does not promise.
    const std::string text(value);
    const auto& lib = curl_library();
    if (!lib) return std::nullopt;
    const time_t at = lib->getdate(text.c_str(), nullptr);
    if (at == -1) {
        return std::nullopt;
    }
    const auto instant = std::chrono::system_clock::from_time_t(at);
    // A date that is past or equal to now gives no delay, the same result as text that cannot be
    // parsed.
    if (instant <= now) {
        return std::nullopt;
    }
    // HTTP dates have whole seconds but now does not: at 12:00:00.250 a date of 12:00:30 gives
    // 29750 ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(instant - now);
}

}  // namespace http_client

}  // namespace brelk::providers
