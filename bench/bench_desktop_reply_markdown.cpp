// Laying out a 100 KB agent reply the way the feed shows it: the reply's file names turned into
// links, the markdown rendered into rich text and code blocks, and the blocks laid out as text
// at the feed's width (what each block's text element does before its first frame). The parts
// are timed apart as well. A long reply shows in a list that lays out only the blocks in view
// (BM_ShowReply, BM_ShowLongReply); laying out every block (BM_LayOutReply) is how the feed
// showed a reply before, the baseline of the same run.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextDocument>
#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_bench_app.hpp"
#include "growing_markdown.hpp"
#include "reply_file_links.hpp"
#include "reply_markdown.hpp"
#include "varied_markdown.hpp"

namespace {

using namespace brelk::desktop;

QGuiApplication& app() {
    return brelk::bench::desktop_app<QGuiApplication>("bench-desktop-reply-markdown");
}

// About 1 KB of a typical reply: a heading, prose with bold, code spans and file names, a list,
// a table and a fenced block.
std::string section(int i) {
    const std::string n = std::to_string(i);
    return "## Step " + n + "\n\n" + "I changed **`src/module" + n +
           "/parser.cpp:42`** so that the reader stops at the first "
           "blank line, and updated docs/notes" +
           n +
           ".md to match. See `tests/parser_test.cpp` and "
           "README.md for the details; the build still passes with `make -j4`.\n\n"
           "- keep the old reader in src/legacy/reader.h for now\n"
           "- remove the flag from config/app.yaml\n"
           "- run the suite again\n\n"
           "| file | lines | note |\n|---|---:|---|\n"
           "| `src/module" +
           n +
           "/parser.cpp` | 42 | reader |\n"
           "| `include/parser.h` | 7 | header |\n\n"
           "```cpp\nint parse(std::string_view text) {\n    return "
           "static_cast<int>(text.size());\n}\n```\n\n";
}

// About 1 KB of prose: a heading, paragraphs with bold, code spans and file names, a list.
std::string prose(int i) {
    const std::string n = std::to_string(i);
    return "## Part " + n + "\n\n" + "The reader in src/module" + n +
           "/reader.cpp now stops at the first blank line, which is what "
           "the tests in `tests/reader_test.cpp` expect. **Nothing else changes**: the writer "
           "keeps its "
           "buffer and the options in config/app.yaml stay as they are.\n\n"
           "I also looked at docs/design.md and README.md; both describe the old behaviour, so I "
           "updated "
           "the paragraph about blank lines and the example that shows `read_all()` on a file with "
           "two "
           "sections. The build passes with `make -j4` and the suite with `ctest -j6`.\n\n"
           "- src/module" +
           n + "/reader.h: the new flag\n- src/module" + n +
           "/reader.cpp: the loop\n"
           "- tests/reader_test.cpp: two cases\n\n";
}

QString reply_of(std::string (*part)(int), std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += part(i);
    return QString::fromStdString(text);
}

// Prose, tables and code blocks mixed.
const QString& reply() {
    static const QString text = reply_of(section, 100 * 1024);
    return text;
}

const QString& prose_reply() {
    static const QString text = reply_of(prose, 100 * 1024);
    return text;
}

std::vector<MarkdownBlock> render(const QString& markdown) {
    const QByteArray utf8 = markdown.toUtf8();
    return ReplyMarkdown::Render(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// The blocks that fill a view of `height` at the feed's width, laid out one by one from the top
// as each block's text element does before its first frame; their total height. Without a
// height, every block.
qreal lay_out(const std::vector<MarkdownBlock>& blocks, qreal width,
              qreal height = std::numeric_limits<qreal>::infinity()) {
    qreal laid = 0;
    for (const MarkdownBlock& block : blocks) {
        if (laid >= height) break;
        QTextDocument document;
        const QString content = QString::fromStdString(block.content);
        if (block.kind == MarkdownBlock::Kind::Code)
            document.setPlainText(content);
        else
            document.setHtml(content);
        document.setTextWidth(width);
        laid += document.documentLayout()->documentSize().height();
    }
    return laid;
}

// The reply list's view: two thirds of a 1024-pixel window and its 400-pixel cache buffer.
constexpr qreal kViewHeight = 1024 * 0.66 + 400;

// Five megabytes of prose, lists and code: the longest reply a model streams.
const QString& long_reply() {
    static const QString text = [] {
        std::string out;
        for (int i = 0; out.size() < 5 * 1024 * 1024; ++i)
            out += (i % 3 == 2 ? section(i) : prose(i));
        return QString::fromStdString(out);
    }();
    return text;
}

// Five megabytes of ordinary, varied Markdown.
const QString& long_varied_reply() {
    static const QString text =
        QString::fromStdString(brelk::bench::varied_markdown(5 * 1024 * 1024));
    return text;
}

void BM_FormatFileLinks(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ReplyFileLinks::Format(reply()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * reply().size() * 2);
}
BENCHMARK(BM_FormatFileLinks)->Unit(benchmark::kMillisecond);

void BM_RenderMarkdown(benchmark::State& state) {
    const QString formatted = ReplyFileLinks::Format(reply());
    for (auto _ : state) benchmark::DoNotOptimize(render(formatted));
}
BENCHMARK(BM_RenderMarkdown)->Unit(benchmark::kMillisecond);

// The whole way from the row's text to laid-out blocks.
void BM_LayOutReply(benchmark::State& state) {
    app();
    for (auto _ : state)
        benchmark::DoNotOptimize(lay_out(render(ReplyFileLinks::Format(reply())), 800));
    state.counters["blocks"] = static_cast<double>(render(ReplyFileLinks::Format(reply())).size());
}
BENCHMARK(BM_LayOutReply)->Unit(benchmark::kMillisecond);

// The same for a reply of prose and lists only (one text block).
void BM_LayOutProseReply(benchmark::State& state) {
    app();
    for (auto _ : state)
        benchmark::DoNotOptimize(lay_out(render(ReplyFileLinks::Format(prose_reply())), 800));
}
BENCHMARK(BM_LayOutProseReply)->Unit(benchmark::kMillisecond);

// The whole way from the row's text to the reply shown: links, blocks, the blocks in view laid
// out. Links and blocks are made on a worker; `interface thread` is the part of the interface
// thread alone, laying out what is in view.
void BM_ShowReply(benchmark::State& state) {
    app();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            lay_out(render(ReplyFileLinks::Format(reply())), 800, kViewHeight));
}
BENCHMARK(BM_ShowReply)->Unit(benchmark::kMillisecond);

void BM_ShowReplyInterfaceThread(benchmark::State& state) {
    app();
    const auto blocks = render(ReplyFileLinks::Format(reply()));
    for (auto _ : state) benchmark::DoNotOptimize(lay_out(blocks, 800, kViewHeight));
}
BENCHMARK(BM_ShowReplyInterfaceThread)->Unit(benchmark::kMillisecond);

void BM_ShowProseReply(benchmark::State& state) {
    app();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            lay_out(render(ReplyFileLinks::Format(prose_reply())), 800, kViewHeight));
    }
}
BENCHMARK(BM_ShowProseReply)->Unit(benchmark::kMillisecond);

// A 5 MB reply: links and blocks on the worker, then the first view laid out.
void show_long(benchmark::State& state, const QString& text) {
    app();
    for (auto _ : state) {
        const auto blocks = render(ReplyFileLinks::Format(text));
        benchmark::DoNotOptimize(lay_out(blocks, 800, kViewHeight));
        state.counters["blocks"] = static_cast<double>(blocks.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}

void BM_ShowLongReply(benchmark::State& state) { show_long(state, long_reply()); }
BENCHMARK(BM_ShowLongReply)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same for 5 MB of varied Markdown.
void BM_ShowLongVariedReply(benchmark::State& state) { show_long(state, long_varied_reply()); }
BENCHMARK(BM_ShowLongVariedReply)->Unit(benchmark::kMillisecond)->Iterations(3);

// The varied reply as a model streams it, in 64 KiB pieces: the worker renders the text it has
// after each (every tenth piece here: about 8 renderings of a growing text).
void BM_RenderStreamedVariedReply(benchmark::State& state) {
    constexpr qsizetype kPiece = 64 * 1024;
    const QString& text = long_varied_reply();
    std::int64_t renderings = 0;
    for (auto _ : state) {
        for (qsizetype end = kPiece; end < text.size() + kPiece; end += 10 * kPiece) {
            benchmark::DoNotOptimize(render(ReplyFileLinks::Format(text.left(end))));
            ++renderings;
        }
    }
    state.counters["renderings"] = static_cast<double>(renderings);
}
BENCHMARK(BM_RenderStreamedVariedReply)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 100 KB varied reply as the window gets it while a model streams it: its whole text so far,
// every 4 KB. Read whole at each update (BM_ReadGrowingReplyWhole, how the feed read a streamed
// reply before) or again only from its last cut (BM_ReadGrowingReplyFromCut); file links made in
// both. `per update` is the time of one update, on average.
constexpr qsizetype kUpdate = 4 * 1024;

const QString& growing_reply() {
    static const QString text =
        QString::fromStdString(brelk::bench::varied_markdown(100 * 1024, 7));
    return text;
}

template <class Read>
void read_growing(benchmark::State& state, Read read) {
    const QString& text = growing_reply();
    std::int64_t updates = 0;
    for (auto _ : state) {
        auto reader = read();
        for (qsizetype end = kUpdate;; end += kUpdate) {
            end = std::min(end, text.size());
            benchmark::DoNotOptimize(reader(text.first(end)));
            ++updates;
            if (end == text.size()) break;
        }
    }
    state.counters["per update"] = benchmark::Counter(
        static_cast<double>(updates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReadGrowingReplyWhole(benchmark::State& state) {
    read_growing(state, [] {
        return [](const QString& now) { return render(ReplyFileLinks::Format(now)).size(); };
    });
}
BENCHMARK(BM_ReadGrowingReplyWhole)->Unit(benchmark::kMillisecond);

void BM_ReadGrowingReplyFromCut(benchmark::State& state) {
    read_growing(state, [] {
        auto reply = std::make_shared<GrowingMarkdown>(
            MarkdownStyle{}, LineBreaks::Markdown, [](std::string_view piece) {
                return ReplyFileLinks::Format(
                           QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())))
                    .toStdString();
            });
        return [reply](const QString& now) {
            const QByteArray utf8 = now.toUtf8();
            return reply
                ->Render(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())))
                .size();
        };
    });
}
BENCHMARK(BM_ReadGrowingReplyFromCut)->Unit(benchmark::kMillisecond);

}  // namespace
