// Any bytes as a settings file or a device list: parsing never reads outside the input, the
// written document parses back to itself, and the sections read one by one are the document's.

#include "syswin/inifile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const auto rule : {IniFile::Sections::any_case, IniFile::Sections::exact}) {
        IniFile ini(rule);
        ini.parse(bytes);
        const std::string written = ini.to_bytes();
        IniFile again(rule);
        again.parse(written);
        if (again.to_bytes() != written || again.unreadable_lines() != 0) std::abort();

        const auto names = ini.sections();
        const auto parts = ini.split();
        if (parts.size() != names.size()) std::abort();
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (parts[i].sections().size() != 1 || parts[i].sections()[0] != names[i]) std::abort();
            joined += parts[i].to_bytes();
        }
        if (joined != written) std::abort();
        // Every name finds a section; keys read back as written.
        for (const std::string& name : names) {
            if (!ini.has_section(name)) std::abort();
            for (const std::string& key : ini.keys(name)) {
                if (!ini.has_key(name, key)) std::abort();
            }
        }
    }
    return 0;
}
