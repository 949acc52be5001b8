#pragma once
// Converter between a device configuration file and ConfigRecord. One descriptor table per
// field group drives writing, reading and the record walk; the section table puts the groups
// in file order. Not re-entrant: a conversion works on one process-wide document (single
// UI thread).
//
// The written layout is canonical: sections in table order, every key of a written group also
// when its value is empty, CR LF line ends, an empty line after each section, no BOM.

#include "pconf/cfgtables.h"
#include "pconf/confdoc.h"
#include "pconf/config.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CfgSink;

struct SectionDesc {
    const char* header;      // "[network]"; nullptr ends the table
    const FieldDesc* fields; // the section's own keys; nullptr for [Application]
    std::size_t base;        // the section's block inside ConfigRecord
    // Repeated entries after the own keys, if the section has any.
    void (*write_group)(const void* block, CfgSink& sink);
    void (*read_group)(void* block, std::string_view section);
};

// The sections in file order.
const SectionDesc* cfg_sections();

// Rewrites `file` from `rec`. 0 on success, -1 when the file cannot be created or written.
int struct2ini(const std::string& file, const ConfigRecord& rec);
// Fills `rec` from `file`. 0 on success; -1 when the file does not exist or has no section
// "Hardware", and then `rec` is untouched.
int ini2struct(ConfigRecord& rec, const std::string& file);

// The same conversions on bytes in memory.
std::string cfg_to_bytes(const ConfigRecord& rec);
int cfg_from_bytes(ConfigRecord& rec, std::string_view bytes);

// The port count N that sizes the [Application] keys com1..comN: taken from "异步串口" at
// each successful read (limited to 0..CFG_MAX_PORTS) and used by every later write.
int cfg_port_count();

// Writes every row of `table`, read from `block`, into `section` of the active document.
// `index` >= 0 is appended to each key in decimal; -1 appends nothing.
void struct2text(const FieldDesc* table, std::string_view section, const void* block, int index);
// Reads the rows of `table` from `section` of the active document into `block`. A missing key
// or an empty value leaves the field as it is. Returns the keys found with a non-empty value.
int text2struct(const FieldDesc* table, std::string_view section, void* block, int index);

// Makes `doc` the active document of struct2text and text2struct while the scope lives.
class CfgDocScope {
  public:
    explicit CfgDocScope(ConfDoc& doc);
    ~CfgDocScope();
    CfgDocScope(const CfgDocScope&) = delete;
    CfgDocScope& operator=(const CfgDocScope&) = delete;

  private:
    ConfDoc* prev_;
};

// The value text of one field as it is written to the file.
std::string cfg_field_text(const FieldDesc& field, const void* block);

// Escaped form of a control-key value: bytes 0x20..0x7E as they are, any other byte as
// "\xhh"; at most 127 characters, never a cut escape.
std::string cfg_escape(std::string_view bytes);
// Reverses the escapes ("\n", "\x1d", "\101", ...); an unescaped double quote ends the value.
std::string cfg_unescape(std::string_view text);

// Receives the record in file order: what struct2ini writes, as tables over blocks.
class CfgSink {
  public:
    virtual ~CfgSink() = default;
    virtual void section(std::string_view name) { (void)name; }
    // The fields until end_entry() belong to entry `index` of the section's list `list`
    // ("interfaces", "routes", "hosts", "profiles", "reservations", "entries").
    virtual void entry(std::string_view list, int index) {
        (void)list;
        (void)index;
    }
    virtual void end_entry() {}
    virtual void fields(const FieldDesc* table, const void* block, int index) = 0;
};

// Walks `rec` as struct2ini writes it, with [Application] sized by cfg_port_count().
void cfg_walk(const ConfigRecord& rec, CfgSink& sink);
