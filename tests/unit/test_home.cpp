// The console's home directory: an installed program never keeps its files in a system
// directory, even where it could write there (as root).
#include "syswin/home.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

TEST(Home, ProgramDirectoryIsPortableOnlyOutsideTheSystemsDirectories) {
    TempDir writable;
    const struct {
        std::filesystem::path dir;
        bool portable;
    } cases[] = {
        {"/usr/bin", false},
        {"/usr/local/bin", false},
        {"/usr/../usr/bin", false},
        {"/bin", false},
        {"/sbin", false},
        {"/", false},
        {"", false},
        {"relative/bin", false},
        {"/nonexistent-vantor-dir", false},
        {writable.path(), true},
        {writable.path() / ".", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(portable_program_dir(c.dir), c.portable) << c.dir;
    }
}
