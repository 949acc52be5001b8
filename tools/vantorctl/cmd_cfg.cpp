// vantorctl cfg: device configuration files for administrators.
//   normalize IN OUT  the canonical form of a device file (read, then write)
//   dump FILE         the configuration as JSON, texts in UTF-8
//   diff A B          the keys whose values differ, section by section

#include "cli.h"
#include "commands.h"

#include "pconf/cfgdiff.h"
#include "pconf/converter.h"
#include "syswin/gbk.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kInvalid = "File not exist or invalid file contents";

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

using Json = nlohmann::ordered_json;

// The walked record as JSON: one object per section, in it one array per list of repeated
// entries, one object per entry.
class JsonSink : public CfgSink {
  public:
    void section(std::string_view name) override {
        section_ = &root[gbk_to_utf8(name)];
        if (!section_->is_object()) *section_ = Json::object();
        list_.clear();
        entry_ = nullptr;
    }
    void entry(std::string_view list, int) override {
        if (list != list_) {
            list_ = std::string(list);
            (*section_)[list_] = Json::array();
        }
        Json& entries = (*section_)[list_];
        entries.push_back(Json::object());
        entry_ = &entries.back();
    }
    void end_entry() override { entry_ = nullptr; }
    void fields(const FieldDesc* table, const void* block, int) override {
        Json& into = entry_ ? *entry_ : *section_;
        for (const FieldDesc* f = table; f->name; ++f)
            into[gbk_to_utf8(f->name)] = value(*f, block);
    }

    Json root = Json::object();

  private:
    static Json value(const FieldDesc& f, const void* block) {
        const std::string text = cfg_field_text(f, block);
        switch (f.type) {
        case FT_U32:
        case FT_U16:
            return std::stoull(text);
        case FT_I32:
            return static_cast<std::int32_t>(std::stoul(text));
        case FT_BOOL:
            return text == GBK("是");
        case FT_ARRAY: {
            Json items = Json::array();
            for (std::size_t pos = 0; pos < text.size();) {
                const std::size_t comma = std::min(text.find(',', pos), text.size());
                items.push_back(std::stoll(text.substr(pos, comma - pos)));
                pos = comma + 1;
            }
            return items;
        }
        case FT_ESTR: {
            // The stored bytes, not their escaped form: JSON has escapes of its own.
            const char* p = static_cast<const char*>(block) + f.offset;
            return gbk_to_utf8(std::string_view(p, strnlen(p, f.extra)));
        }
        default:
            return gbk_to_utf8(text);
        }
    }

    Json* section_ = nullptr;
    Json* entry_ = nullptr;
    std::string list_; // the section's list being walked, if any
};

// `j` indented two spaces per level, an array of plain values on one line.
void write_pretty(const Json& j, int level, std::string& out) {
    auto scalar = [](const Json& v) {
        return v.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    if (!j.is_structured()) {
        out += scalar(j);
        return;
    }
    const bool object = j.is_object();
    const bool flat = !object && std::none_of(j.begin(), j.end(),
                                              [](const Json& v) { return v.is_structured(); });
    out += object ? '{' : '[';
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        if (flat) {
            if (!first) out += ' ';
        } else {
            out += '\n';
            out.append((level + 1) * 2, ' ');
        }
        first = false;
        if (object) out += scalar(it.key()) + ": ";
        write_pretty(*it, level + 1, out);
    }
    if (!first && !flat) {
        out += '\n';
        out.append(level * 2, ' ');
    }
    out += object ? '}' : ']';
}

int dump(const std::string& path) {
    auto rec = read_record(path.c_str());
    if (!rec) return 1;
    JsonSink sink;
    cfg_walk(*rec, sink);
    std::string out;
    write_pretty(sink.root, 0, out);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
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

cli::Run define_cfg(CLI::App& cmd) {
    cli::describe(cmd,
                  "normalize IN OUT   rewrite IN in the canonical form as OUT (- for\n"
                  "                                        standard output)\n"
                  "       vantorctl cfg dump FILE          print the configuration as JSON\n"
                  "       vantorctl cfg diff A B           list the settings that differ",
                  "\n"
                  "Files are read as the devices read them; keys the devices do not know are\n"
                  "dropped by normalize and not compared by diff. diff exits 0 when the files\n"
                  "hold the same configuration, 1 when they differ, 2 on error.");
    cmd.require_subcommand(1);
    struct Paths {
        std::string a, b;
        cli::Run run;
    };
    auto p = std::make_shared<Paths>();
    auto sub = [&cmd, p](const char* name, const char* a, const char* b, cli::Run run) {
        CLI::App* s = cmd.add_subcommand(name);
        if (a) s->add_option(a, p->a)->required();
        if (b) s->add_option(b, p->b)->required();
        s->callback([p, run] { p->run = run; });
    };
    // The chosen run is kept in *p: it must not own p, or the two would keep each other alive.
    Paths* q = p.get();
    sub("normalize", "IN", "OUT", [q] { return normalize(q->a.c_str(), q->b.c_str()); });
    sub("dump", "FILE", nullptr, [q] { return dump(q->a); });
    sub("diff", "A", "B", [q] { return diff(q->a.c_str(), q->b.c_str()); });
    // "vantorctl cfg help" as "vantorctl cfg --help".
    sub("help", nullptr, nullptr, [&cmd] {
        std::fputs(cli::help_text(cmd).c_str(), stdout);
        return 0;
    });
    return [p] { return p->run(); };
}
