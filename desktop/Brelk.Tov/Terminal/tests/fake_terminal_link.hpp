#pragma once

// A scripted terminal link for tests: each opened stream is a body the test feeds and ends;
// inputs and resizes are recorded in order of arrival. Safe to use from the connection's
// worker and a reader thread at once.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "terminal_link.hpp"

namespace brelk::desktop::testing {

// One output stream: Read waits for fed bytes, the end, or the token's cancellation.
class FakeOutput {
  public:
    void Feed(std::string bytes) {
        {
            const std::lock_guard lock(mutex_);
            chunks_.push_back(std::move(bytes));
        }
        changed_.notify_all();
    }
    void End() {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
    }
    void Cancel() {
        {
            const std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
    }
    bool Cancelled() {
        const std::lock_guard lock(mutex_);
        return cancelled_;
    }
    Result<std::size_t> Read(std::span<char> buffer) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return cancelled_ || ended_ || !chunks_.empty(); });
        if (cancelled_) return std::unexpected(Error::cancelled(common::kCancelledMessage));
        if (chunks_.empty()) return std::size_t{0};
        std::string& front = chunks_.front();
        const std::size_t count = std::min(buffer.size(), front.size());
        std::copy_n(front.data(), count, buffer.data());
        front.erase(0, count);
        if (front.empty()) chunks_.pop_front();
        return count;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> chunks_;
    bool ended_ = false;
    bool cancelled_ = false;
};

class FakeTerminalLink final : public TerminalLink {
  public:
    struct Sent {
        std::string Id;
        std::string Bytes;
    };
    struct Sized {
        std::string Id;
        int Columns = 0;
        int Rows = 0;
    };

    // Fails every open with this error while set.
    void FailOpens(std::optional<Error> error) {
        const std::lock_guard lock(mutex_);
        open_error_ = std::move(error);
    }
    // Fails every input send while set.
    void FailInputs(bool fail) {
        const std::lock_guard lock(mutex_);
        fail_inputs_ = fail;
    }

    Result<std::unique_ptr<TerminalOutputBody>> OpenTerminalStreamAsync(
        const std::string& terminalId, const common::CancellationToken& token) override {
        const std::lock_guard lock(mutex_);
        if (open_error_) return std::unexpected(*open_error_);
        auto output = std::make_shared<FakeOutput>();
        opened_.emplace_back(terminalId, output);
        return std::make_unique<Body>(output, token);
    }
    Status SendTerminalInputAsync(const std::string& terminalId, std::string_view bytes,
                                  const common::CancellationToken&) override {
        const std::lock_guard lock(mutex_);
        if (fail_inputs_) return std::unexpected(Error::io("Not connected to the host."));
        if (!bytes.empty()) inputs_.push_back({terminalId, std::string(bytes)});
        changed_.notify_all();
        return {};
    }
    Status ResizeTerminalAsync(const std::string& terminalId, std::int32_t columns,
                               std::int32_t rows, const common::CancellationToken&) override {
        const std::lock_guard lock(mutex_);
        sizes_.push_back({terminalId, columns, rows});
        changed_.notify_all();
        return {};
    }

    std::vector<std::pair<std::string, std::shared_ptr<FakeOutput>>> Opened() {
        const std::lock_guard lock(mutex_);
        return opened_;
    }
    std::vector<Sent> Inputs() {
        const std::lock_guard lock(mutex_);
        return inputs_;
    }
    std::vector<Sized> Sizes() {
        const std::lock_guard lock(mutex_);
        return sizes_;
    }
    // Concatenated input bytes sent so far.
    std::string Typed() {
        const std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& sent : inputs_) all += sent.Bytes;
        return all;
    }

  private:
    class Body final : public TerminalOutputBody {
      public:
        Body(std::shared_ptr<FakeOutput> output, const common::CancellationToken& token)
            : output_(std::move(output)),
              on_cancel_(token.on_cancel([output = output_] { output->Cancel(); })) {}
        Result<std::size_t> Read(std::span<char> buffer) override { return output_->Read(buffer); }

      private:
        std::shared_ptr<FakeOutput> output_;
        common::CancelRegistration on_cancel_;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Error> open_error_;
    bool fail_inputs_ = false;
    std::vector<std::pair<std::string, std::shared_ptr<FakeOutput>>> opened_;
    std::vector<Sent> inputs_;
    std::vector<Sized> sizes_;
};

}  // namespace brelk::desktop::testing
