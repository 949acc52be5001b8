// Reading and replacing whole files: what replacement must leave intact, and what reading
// refuses before it starts.

#include "syswin/textfile.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Names in `dir`, to see that no temporary file stayed behind.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(FileWriteAtomic, KeepsLinksModesAndNothingElse) {
    TempDir dir;
    fs::create_directory(dir / "real");
    write_file(dir / "real" / "vantorm.dat", "old");
    fs::create_symlink("real/vantorm.dat", dir / "vantorm.dat");
    ASSERT_TRUE(file_write_atomic(dir / "vantorm.dat", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "vantorm.dat"));
    EXPECT_EQ(read_file(dir / "real" / "vantorm.dat"), "new");

    // A dangling link gets its target created.
    fs::create_symlink("real/later.dat", dir / "later.dat");
    ASSERT_TRUE(file_write_atomic(dir / "later.dat", "x"));
    EXPECT_TRUE(fs::is_symlink(dir / "later.dat"));
    EXPECT_EQ(read_file(dir / "real" / "later.dat"), "x");

    write_file(dir / "vantorm.ini", "password=1");
    chmod((dir / "vantorm.ini").c_str(), 0600);
    ASSERT_TRUE(file_write_atomic(dir / "vantorm.ini", "password=2"));
    EXPECT_EQ(mode_of(dir / "vantorm.ini"), 0600u);

    ASSERT_TRUE(file_write_atomic(dir / "fresh.ini", "k", 0600));
    EXPECT_EQ(mode_of(dir / "fresh.ini"), 0600u);

    // Failures leave the old file and no temporary file.
    EXPECT_FALSE(file_write_atomic(dir / "nodir" / "x.ini", "x"));
    fs::create_directory(dir / "adir");
    EXPECT_FALSE(file_write_atomic(dir / "adir", "x"));
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"adir", "fresh.ini", "later.dat", "real", "vantorm.dat",
                                        "vantorm.ini"}));
    EXPECT_EQ(names_in(dir / "real"), (std::vector<std::string>{"later.dat", "vantorm.dat"}));
}

TEST(FileWriteAtomic, DevicesAndFifosAreWrittenNotReplaced) {
    TempDir dir;
    // A null device of our own: a broken replacement must not hit the system's.
    const fs::path null = dir / "null";
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        ASSERT_TRUE(file_write_atomic(null, "discarded"));
        struct stat st {};
        ASSERT_EQ(stat(null.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        fs::remove(null);
    } else {
        std::fprintf(stderr, "note: no device node (mknod: %s)\n", std::strerror(errno));
    }

    const fs::path fifo = dir / "out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader end, opened first without waiting for a writer; the bytes fit the pipe.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(file_write_atomic(fifo, "through the pipe"));
    char buf[64] = {};
    const ssize_t n = read(reader, buf, sizeof buf);
    close(reader);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.fifo"}));
}

TEST(FileWriteAtomic, TwoWritersNeverFail) {
    TempDir dir;
    const fs::path target = dir / "shared.dat";
    const std::string a(4096, 'a'), b(4096, 'b');
    int failures = 0;
    std::thread other([&] {
        for (int i = 0; i < 300; ++i) failures += !file_write_atomic(target, b);
    });
    int mine = 0;
    for (int i = 0; i < 300; ++i) mine += !file_write_atomic(target, a);
    other.join();
    EXPECT_EQ(failures + mine, 0);
    const std::string last = read_file(target);
    EXPECT_TRUE(last == a || last == b);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"shared.dat"}));
}

TEST(FileReadAll, RefusesWhatIsNoSmallRegularFile) {
    TempDir dir;
    const fs::path fifo = dir / "in.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = dir / "big.cfg";
    write_file(big, "");
    fs::resize_file(big, FILE_READ_MAX + 1);
    write_file(dir / "ok.cfg", "[Hardware]\r\n");
    const struct {
        fs::path path;
        bool ok;
        int err;
    } cases[] = {{"/dev/zero", false, EINVAL},
                 {fifo, false, EINVAL}, // without blocking for a writer
                 {big, false, EFBIG},
                 {dir / "absent", false, ENOENT},
                 {dir / "ok.cfg", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::string bytes = "stale";
        errno = 0;
        EXPECT_EQ(file_read_all(c.path, bytes), c.ok);
        if (!c.ok) {
            EXPECT_EQ(errno, c.err);
            EXPECT_TRUE(bytes.empty());
        }
    }
}

} // namespace

// A file that arrives piece by piece: filled beside its target, put in place whole.
TEST(FileReplaceWith, TemporaryBesideTargetKeepsLinksAndModes) {
    TempDir dir;
    fs::create_directory(dir / "real");
    write_file(dir / "real" / "dev.cfg", "old");
    chmod((dir / "real" / "dev.cfg").c_str(), 0640);
    fs::create_symlink("real/dev.cfg", dir / "dev.cfg");

    const fs::path tmp = file_temp_beside(dir / "dev.cfg");
    ASSERT_FALSE(tmp.empty());
    EXPECT_EQ(tmp.parent_path(), dir / "real"); // the link's target directory: one file system
    EXPECT_EQ(mode_of(tmp), 0600u);             // private while it fills
    write_file(tmp, "new");
    ASSERT_TRUE(file_replace_with(tmp, dir / "dev.cfg"));
    EXPECT_TRUE(fs::is_symlink(dir / "dev.cfg"));
    EXPECT_EQ(read_file(dir / "real" / "dev.cfg"), "new");
    EXPECT_EQ(mode_of(dir / "real" / "dev.cfg"), 0640u);
    EXPECT_FALSE(fs::exists(tmp));

    // A new file gets the usual mode, not the temporary file's.
    const mode_t old_mask = umask(022);
    const fs::path t2 = file_temp_beside(dir / "fresh.cfg");
    ASSERT_TRUE(file_replace_with(t2, dir / "fresh.cfg"));
    EXPECT_EQ(mode_of(dir / "fresh.cfg"), 0644u);
    umask(old_mask);

    // No directory: no temporary file; a failed replacement removes it and keeps the target.
    EXPECT_TRUE(file_temp_beside(dir / "nodir" / "x.cfg").empty());
    fs::create_directory(dir / "adir");
    const fs::path t3 = file_temp_beside(dir / "adir" / "x");
    fs::create_directory(dir / "adir" / "x");
    EXPECT_FALSE(file_replace_with(t3, dir / "adir" / "x"));
    EXPECT_FALSE(fs::exists(t3));
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"adir", "dev.cfg", "fresh.cfg", "real"}));
}

TEST(FileReplaceWith, DevicesAreWrittenInPlace) {
    TempDir dir;
    const fs::path tmp = file_temp_beside("/dev/null");
    ASSERT_FALSE(tmp.empty());
    EXPECT_NE(tmp.parent_path(), fs::path("/dev"));
    write_file(tmp, "bytes");
    EXPECT_TRUE(file_replace_with(tmp, "/dev/null"));
    EXPECT_FALSE(fs::exists(tmp));
}
