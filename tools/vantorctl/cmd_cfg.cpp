// vantorctl cfg: device configuration files for administrators.
//   normalize IN OUT  the canonical form of a device file (read, then write)
//   dump FILE         the configuration as JSON, texts in UTF-8
//   diff A B          the keys whose values differ, section by section

#include "commands.h"
#include "json_writer.h"

#include "pconf/cfgdiff.h"
#include "pconf/converter.h"
#include "syswin/gbk.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kInvalid = "File not exist or invalid file contents";

void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: vantorctl cfg normalize IN OUT   rewrite IN in the canonical form as OUT (- for\n"
        "                                        standard output)\n"
        "       vantorctl cfg dump FILE          print the configuration as JSON\n"
        "       vantorctl cfg diff A B           list the settings that differ\n"
        "\n"
        "Files are read as the devices read them; keys the devices do not know are\n"
        "dropped by normalize and not compared by diff. diff exits 0 when the files\n"
        "hold the same configuration, 1 when they differ, 2 on error.\n");
}

// The record is large; keep it off the stack.
std::unique_ptr<ConfigRecord> read_record(const char* path) {
    auto rec = std::make_unique<ConfigRecord>();
    if (ini2struct(*rec, path) != 0) {
        std::fprintf(stderr, "%s: %s\n", path, kInvalid);
        return nullptr;
    }
    return rec;
}

int normalize(const char* in, const char* out) {
    auto rec = read_record(in);
    if (!rec) return 1;
    if (std::string_view(out) == "-") {
        // Standard output, whatever it is: written, never replaced.
        const std::string bytes = cfg_to_bytes(*rec);
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
            std::fflush(stdout) != 0) {
            std::fprintf(stderr, "-: write failed: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }
    if (struct2ini(out, *rec) != 0) {
        std::fprintf(stderr, "%s: struct2ini() failed: %s\n", out, std::strerror(errno));
        return 1;
    }
    return 0;
}

// Writes the walked record as JSON: one object per section, one per repeated entry.
class JsonSink : public CfgSink {
  public:
    explicit JsonSink(JsonWriter& w) : w_(w) {}

    void section(std::string_view name) override {
        close_list();
        if (in_section_) w_.end_object();
        w_.key(gbk_to_utf8(name));
        w_.begin_object();
        in_section_ = true;
    }
    void entry(std::string_view list, int) override {
        if (list != list_) {
            close_list();
            w_.key(list);
            w_.begin_array();
            list_ = std::string(list);
        }
        w_.begin_object();
    }
    void end_entry() override { w_.end_object(); }
    void fields(const FieldDesc* table, const void* block, int) override {
        for (const FieldDesc* f = table; f->name; ++f) {
            w_.key(gbk_to_utf8(f->name));
            value(*f, block);
        }
    }
    void finish() {
        close_list();
        if (in_section_) w_.end_object();
        in_section_ = false;
    }

  private:
    void close_list() {
        if (list_.empty()) return;
        w_.end_array();
        list_.clear();
    }

    void value(const FieldDesc& f, const void* block) {
        std::string text = cfg_field_text(f, block);
        switch (f.type) {
        case FT_U32:
        case FT_U16:
            w_.number(text);
            break;
        case FT_I32:
            w_.number(
                std::to_string(static_cast<std::int32_t>(std::strtoul(text.c_str(), nullptr, 10))));
            break;
        case FT_BOOL:
            w_.boolean(text == GBK("是"));
            break;
        case FT_ARRAY: {
            w_.begin_inline_array();
            std::size_t pos = 0;
            while (pos <= text.size()) {
                std::size_t comma = text.find(',', pos);
                if (comma == std::string::npos) comma = text.size();
                w_.number(text.substr(pos, comma - pos));
                pos = comma + 1;
            }
            w_.end_array();
            break;
        }
        case FT_ESTR: {
            // The stored bytes, not their escaped form: JSON has escapes of its own.
            const char* p = static_cast<const char*>(block) + f.offset;
            w_.string(gbk_to_utf8(std::string_view(p, strnlen(p, f.extra))));
            break;
        }
        default:
            w_.string(gbk_to_utf8(text));
        }
    }

    JsonWriter& w_;
    std::string list_;
    bool in_section_ = false;
};

int dump(const char* path) {
    auto rec = read_record(path);
    if (!rec) return 1;
    JsonWriter w;
    w.begin_object();
    JsonSink sink(w);
    cfg_walk(*rec, sink);
    sink.finish();
    w.end_object();
    std::fwrite(w.str().data(), 1, w.str().size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int diff(const char* path_a, const char* path_b) {
    // Both files in canonical form, so layout, comments, unknown keys and spellings of the
    // same value do not count as differences.
    std::string a, b;
    if (!cfg_canonical_file(path_a, a)) {
        std::fprintf(stderr, "%s: %s\n", path_a, kInvalid);
        return 2;
    }
    if (!cfg_canonical_file(path_b, b)) {
        std::fprintf(stderr, "%s: %s\n", path_b, kInvalid);
        return 2;
    }
    const std::vector<CfgChange> changes = cfg_diff(a, b);
    if (changes.empty()) return 0;
    const std::string text = cfg_diff_text(changes);
    std::fwrite(text.data(), 1, text.size(), stdout);
    const std::size_t n = changes.size();
    std::printf("%zu setting%s differ%s\n", n, n == 1 ? "" : "s", n == 1 ? "s" : "");
    return 1;
}

} // namespace

int cmd_cfg(int argc, char** argv) {
    if (argc >= 2) {
        std::string_view sub = argv[1];
        if (sub == "normalize" && argc == 4) return normalize(argv[2], argv[3]);
        if (sub == "dump" && argc == 3) return dump(argv[2]);
        if (sub == "diff" && argc == 4) return diff(argv[2], argv[3]);
        if (sub == "help" || sub == "--help" || sub == "-h") {
            usage(stdout);
            return 0;
        }
    }
    usage(stderr);
    return 2;
}
