// A terminal tab's output path: bytes from the host's output stream, read on the connection's
// reader thread, taken in 1 MiB chunks, into the screen (plain text written directly, the rest
// through libvterm's state machine, with its 5000-line scrollback), and one 1280 x 800 frame
// painted per chunk. The stream answers from memory at once, so the figure is the desktop's
// own cost. Output: coloured directory listings, compiler-like lines and plain text, 80 columns
// wide, and what `seq` writes (short numbered lines, where the cost of each line counts most).
// Beside it, as the baseline, the same path with every byte through libvterm.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "bench_scale.hpp"
#include "desktop_bench_app.hpp"
#include "fonts.hpp"
#include "host_pty_connection.hpp"
#include "terminal_output_reader.hpp"
#include "terminal_painter.hpp"
#include "terminal_screen.hpp"

namespace {

using namespace brelk;
using namespace brelk::desktop;

QGuiApplication& app() {
    return brelk::bench::desktop_app<QGuiApplication>("bench-desktop-terminal");
}

std::string Output(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 256);
    for (int i = 0; out.size() < bytes; ++i) {
        switch (i % 4) {
            case 0:
                out +=
                    "\x1b[0m\x1b[01;34mbuild\x1b[0m  \x1b[01;32mrun.sh\x1b[0m  README.md  "
                    "\x1b[01;36mlink\x1b[0m  "
                    "src  tests  CMakeLists.txt  notes.txt\r\n";
                break;
            case 1:
                out += "src/module_" + std::to_string(i) +
                       ".cpp:42:7: \x1b[1;35mwarning:\x1b[0m unused variable 'x' "
                       "[\x1b[1;35m-Wunused\x1b[0m]\r\n";
                break;
            case 2:
                out += "\x1b[38;2;255;128;0m[" + std::to_string(i) +
                       "/9999]\x1b[0m Building CXX object "
                       "desktop/Brelk.Tov/Terminal/terminal_screen.cpp.o\r\n";
                break;
            default:
                out +=
                    "The quick brown fox jumps over the lazy dog; the five boxing wizards jump "
                    "quickly.\r\n";
                break;
        }
    }
    return out;
}

// What `seq 1 N` writes through a terminal: short numbered lines, each ending in CR LF.
std::string NumberLines(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 16);
    for (int i = 1; out.size() < bytes; ++i) {
        out += std::to_string(i);
        out += "\r\n";
    }
    return out;
}

// A link whose one output stream is `bytes`, delivered in 64 KiB reads, then its end.
class MemoryLink final : public TerminalLink {
  public:
    explicit MemoryLink(const std::string& bytes) : bytes_(bytes) {}
    Result<std::unique_ptr<TerminalOutputBody>> OpenTerminalStreamAsync(
        const std::string&, const common::CancellationToken&) override {
        return std::make_unique<Body>(bytes_);
    }
    Status SendTerminalInputAsync(const std::string&, std::string_view,
                                  const common::CancellationToken&) override {
        return {};
    }
    Status ResizeTerminalAsync(const std::string&, std::int32_t, std::int32_t,
                               const common::CancellationToken&) override {
        return {};
    }

  private:
    class Body final : public TerminalOutputBody {
      public:
        explicit Body(const std::string& bytes) : bytes_(bytes) {}
        Result<std::size_t> Read(std::span<char> buffer) override {
            const std::size_t count =
                std::min({buffer.size(), bytes_.size() - at_, std::size_t{64 * 1024}});
            std::copy_n(bytes_.data() + at_, count, buffer.data());
            at_ += count;
            return count;
        }

      private:
        const std::string& bytes_;
        std::size_t at_ = 0;
    };
    const std::string& bytes_;
};

void BM_TerminalOutputToPaintedFrame(benchmark::State& state) {
    app();
    // A smoke run reads 1 MiB of each output.
    const auto size =
        brelk::bench::unless_smoke(static_cast<std::size_t>(state.range(0)), std::size_t{1}) *
        1024 * 1024;
    const std::string output = state.range(2) != 0 ? NumberLines(size) : Output(size);
    const TerminalPainter painter(theme::Fonts::monoFont(13));
    QImage frame(1280, 800, QImage::Format_RGB32);
    const auto [rows, columns] = painter.CellsIn(QSizeF(frame.size()));
    for (auto _ : state) {
        auto link = std::make_shared<MemoryLink>(output);
        common::CancellationToken token;
        auto body = link->OpenTerminalStreamAsync("t1", token);
        auto connection =
            std::make_shared<HostPtyConnection>("t1", link, std::move(*body), token, nullptr);
        TerminalScreen screen(
            rows, columns, TerminalScreen::kScrollbackLines,
            state.range(1) != 0 ? TerminalParsing::LibvtermOnly : TerminalParsing::Fast);
        std::mutex mutex;
        std::condition_variable ready;
        bool woken = false;
        TerminalOutputReader reader(connection, [&] {
            {
                const std::lock_guard lock(mutex);
                woken = true;
            }
            ready.notify_one();
        });
        std::size_t frames = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return woken || reader.HasOutput() || reader.Ended(); });
                woken = false;
            }
            const std::string chunk = reader.Take(1024 * 1024);
            if (!chunk.empty()) {
                screen.Feed(chunk);
                QPainter paint(&frame);
                paint.fillRect(frame.rect(), TerminalPainter::kBackground);
                painter.Paint(paint, screen, {.Top = screen.ScrollbackLines(), .Focused = true});
                ++frames;
            }
            if (reader.Ended()) break;
        }
        connection->Dispose();
        benchmark::DoNotOptimize(frames);
        state.counters["frames"] = static_cast<double>(frames);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(output.size()));
}
BENCHMARK(BM_TerminalOutputToPaintedFrame)
    ->ArgNames({"MiB", "libvterm_only", "seq"})
    ->Args({16, 0, 0})
    ->Args({16, 1, 0})
    ->Args({16, 0, 1})
    ->Args({16, 1, 1})
    ->Apply(brelk::bench::once_if_smoke)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
