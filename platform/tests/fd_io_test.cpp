#include "brelk/platform/fd_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "brelk/platform/private_dir.hpp"
#include "brelk/platform/temp_file.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::platform {
namespace {

struct RawPipe {
    RawPipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~RawPipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    int fds[2] = {-1, -1};
};

TEST(FdIo, ReadsWhatIsThereAndStopsWhenWoken) {
    RawPipe p;
    WakeFd wake;
    ASSERT_TRUE(wake.valid());
    ASSERT_EQ(::write(p.fds[1], "abc", 3), 3);
    char buf[16];
    auto n = read_some_or_wake(p.fds[0], buf, wake);
    ASSERT_TRUE(n.has_value());
    ASSERT_TRUE(n->has_value());
    EXPECT_EQ(**n, 3u);
    // Nothing to read: a wake from another thread ends the wait.
    std::thread waker([&] { wake.signal(); });
    n = read_some_or_wake(p.fds[0], buf, wake);
    waker.join();
    ASSERT_TRUE(n.has_value());
    EXPECT_FALSE(n->has_value());
    EXPECT_TRUE(wake.signalled());
    // End of input reads as zero bytes.
    WakeFd quiet;
    ::close(p.fds[1]);
    p.fds[1] = -1;
    n = read_some_or_wake(p.fds[0], buf, quiet);
    ASSERT_TRUE(n.has_value() && n->has_value());
    EXPECT_EQ(**n, 0u);
}

TEST(FdIo, AWriteIntoAFullPipeStopsWhenWokenAndABrokenPipeIsAnError) {
    RawPipe p;
    WakeFd wake;
    const std::string big(1 << 20, 'x');  // more than a pipe holds
    std::thread waker([&] { wake.signal(); });
    auto written = write_all_or_wake(p.fds[1], big, wake);
    waker.join();
    ASSERT_TRUE(written.has_value());
    EXPECT_FALSE(*written);

    RawPipe q;
    ::close(q.fds[0]);
    q.fds[0] = -1;
    ignore_broken_pipe_in_this_thread();
    WakeFd quiet;
    const auto broken = write_all_or_wake(q.fds[1], "x", quiet);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().message, system_error_text(EPIPE));
}

// Pieces written as they are, many per call: the file holds them joined, whatever their
// number (more than one call takes), sizes and empty pieces among them.
TEST(FdIo, PiecesAreWrittenInOrderAsOneText) {
    const std::string big(1 << 20, 'b');
    std::vector<std::string> many;
    for (int i = 0; i < 3000; ++i) many.push_back(std::to_string(i) + ",");
    const std::vector<std::vector<std::string>> cases = {
        {}, {""}, {"", "a", "", "bc", ""}, many, {"head", big, "tail"}, {big, "", big}};
    test_support::TempDir dir;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const auto path = dir.path() / ("out-" + std::to_string(c));
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.valid());
        std::vector<std::string_view> pieces(cases[c].begin(), cases[c].end());
        ASSERT_TRUE(write_all(fd.get(), std::span<const std::string_view>(pieces))) << c;
        std::string joined;
        for (const auto& piece : cases[c]) joined += piece;
        UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const auto read = pread_all(in.get());
        ASSERT_TRUE(read) << c;
        EXPECT_EQ(*read, joined) << c;
    }
    UniqueFd closed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const std::vector<std::string_view> one = {"x"};
    EXPECT_FALSE(write_all(closed.get(), std::span<const std::string_view>(one)));
}

TEST(TempFile, PrivateNewAndRemovedWithItsOwner) {
    test_support::TempDir dir;
    const auto path = dir / "t.bin";
    {
        auto file = TempFile::create_new(path);
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(file->write_all("hello"));
        EXPECT_EQ(file->read_all().value(), "hello");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(TempFile::create_new(path).has_value());  // never an existing file
        TempFile moved = std::move(*file);
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace brelk::platform
