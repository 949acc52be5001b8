// Any bytes as a device configuration file: reading must stay inside the record, and what was
// read must write back as a file that reads again.

#include "pconf/converter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The converter works on file names; memory-backed files keep the runs fast.
struct MemFile {
    int fd;
    std::string path;
    explicit MemFile(const char* name) : fd(memfd_create(name, 0)) {
        if (fd < 0) std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemFile in("cfg-in"), out("cfg-out");
    static ConfigRecord rec, again;

    if (ftruncate(in.fd, 0) != 0 || pwrite(in.fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    if (ini2struct(rec, in.path) != 0) return 0;

    // The counts the record states never exceed what it holds.
    if (rec.hosts.count < 0 || rec.hosts.count > CFG_MAX_HOSTS || rec.profiles.count < 0 ||
        rec.profiles.count > CFG_MAX_PROFILES || cfg_port_count() < 0 ||
        cfg_port_count() > CFG_MAX_PORTS)
        std::abort();

    if (ftruncate(out.fd, 0) != 0 || struct2ini(out.path, rec) != 0) std::abort();
    // A written file always has [Hardware], so it reads back.
    if (ini2struct(again, out.path) != 0) std::abort();
    return 0;
}
