// The programs' command lines: --help and --version print and exit without touching the home
// directory; each vantorctl command has its --help; the help documents are built.
#include "program_run.h"
#include "temp_dir.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct Outcome {
    int status = -1;
    QString out, err;
};

// Runs the program with the temporary directory's path handed to run_program as its home, and
// decodes both captured streams from UTF-8 so the checks can use QString's startsWith, split and
// contains.
Outcome run(const char* program, const QStringList& args, const TempDir& home) {
    const ProgramRun r = run_program(program, args, home.path());
    return {r.status, QString::fromStdString(r.out), QString::fromStdString(r.err)};
}

// True while the run left the home directory as it was created. std::filesystem::is_empty throws
// rather than returning false if the directory is missing.
bool home_is_empty(const TempDir& home) {
    return std::filesystem::is_empty(home.path());
}

TEST(Cli, VantorctlHelpAndVersion) {
    // Built by string-literal concatenation, so VANTOR_VERSION must expand to a string literal.
    const QString version = QStringLiteral("vantorctl " VANTOR_VERSION "\n");
    // A zero status is checked against the start of stdout and a non-zero one against the start of
    // stderr. For example, "help blink" must exit 2 with stderr beginning "vantorctl: unknown
    // command 'blink'".
    const struct {
        QStringList args;
        int status;
        const char* out; // start of stdout, or of stderr for a failure
    } cases[] = {
        {{QStringLiteral("--version")}, 0, "vantorctl " VANTOR_VERSION "\n"},
        {{QStringLiteral("--help")}, 0, "usage: vantorctl COMMAND"},
        {{QStringLiteral("help")}, 0, "usage: vantorctl COMMAND"},
        {{QStringLiteral("reboot"), QStringLiteral("--help")}, 0, "usage: vantorctl reboot IP..."},
        {{QStringLiteral("reboot"), QStringLiteral("127.0.0.1"), QStringLiteral("-h")},
         0,
         "usage: vantorctl reboot IP..."},
        {{QStringLiteral("help"), QStringLiteral("scan")}, 0, "usage: vantorctl scan FIRST LAST"},
        {{QStringLiteral("search"), QStringLiteral("--help")}, 0, "usage: vantorctl search"},
        {{QStringLiteral("reset"), QStringLiteral("--help")}, 0, "usage: vantorctl reset MAC"},
        {{QStringLiteral("stats"), QStringLiteral("--help")}, 0, "usage: vantorctl stats IP"},
        {{QStringLiteral("cfg"), QStringLiteral("--help")}, 0, "usage: vantorctl cfg"},
        {{QStringLiteral("help"), QStringLiteral("blink")},
         2,
         "vantorctl: unknown command 'blink'"},
    };
    // Each case gets its own fresh home, so home_is_empty judges only that one run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        TempDir home;
        const Outcome r = run(VANTORCTL, c.args, home);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        // The table holds only a prefix, so longer help text still passes. Both streams are
        // printed on failure.
        EXPECT_TRUE((c.status == 0 ? r.out : r.err).startsWith(QString::fromUtf8(c.out)))
            << r.out.toStdString() << r.err.toStdString();
        // Only successful runs must leave stderr empty and the home untouched; the one failing
        // case here is checked for its status and message alone.
        if (c.status == 0) {
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
            // Help never reads settings nor opens the management port.
            EXPECT_TRUE(home_is_empty(home));
        }
    }
    // The common options are part of every device command's help.
    TempDir home;
    // settime is not in the table. Its help must mention the password environment variable, which
    // comes from the common options.
    EXPECT_TRUE(run(VANTORCTL, {QStringLiteral("settime"), QStringLiteral("--help")}, home)
                    .out.contains(QStringLiteral("VANTOR_PASSWORD")));
    // Exact equality, unlike the prefix check in the table, so the version line is the whole of
    // stdout.
    EXPECT_EQ(run(VANTORCTL, {QStringLiteral("--version")}, home).out, version);
}

// Turns UTF-8 C strings into a QStringList, keeping the long case tables short.
QStringList L(std::initializer_list<const char*> args) {
    QStringList l;
    for (const char* a : args) l << QString::fromUtf8(a);
    return l;
}

// A usage error is one line with the reason, then the command's usage on stderr, exit status
// 2, and nothing read or written in the home directory.
TEST(Cli, VantorctlUsageErrors) {
    // reason must equal the whole first line of stderr, not just its start.
    const struct {
        QStringList args;
        const char* reason; // the first line of stderr
    } cases[] = {
        {L({"flash", "127.0.0.10", "--fast"}), "vantorctl flash: unknown option --fast"},
        {L({"query", "127.0.0.10", "--fast=1"}), "vantorctl query: unknown option --fast"},
        {L({"query", "-x", "127.0.0.10"}), "vantorctl query: unknown option -x"},
        {L({"get-config", "127.0.0.10", "f", "--no-check"}),
         "vantorctl get-config: unknown option --no-check"},
        {L({"get-config", "127.0.0.10", "f", "g"}),
         "vantorctl get-config: unexpected argument \"g\""},
        {L({"scan", "127.0.0.1", "127.0.0.9", "--rate"}), "vantorctl scan: --rate needs a value"},
        {L({"query", "127.0.0.10", "--user"}), "vantorctl query: --user needs a value"},
        {L({"get-config", "127.0.0.10"}), "vantorctl get-config: FILE is required"},
        {L({"query", "--json"}), "vantorctl query: IP is required"},
        {L({"cfg", "diff", "a"}), "vantorctl cfg: B is required"},
        {L({"cfg"}), "vantorctl cfg: a subcommand is required"},
        {L({"stats", "127.0.0.10", "--count", "x"}),
         "vantorctl stats: --count: 'x' is not a valid integer value"},
        {L({"stats", "127.0.0.10", "--count=0"}),
         "vantorctl stats: --count: '0' is not in the range 1..1000000"},
        {L({"stats", "127.0.0.10", "--ports", "1,40"}),
         "vantorctl stats: --ports: '40' is not in the range 1..32"},
        {L({"printer-test", "127.0.0.10", "many"}),
         "vantorctl printer-test: LINES: 'many' is not a valid integer value"},
        {L({"put-config", "127.0.0.10", "f", "--data-port=70000"}),
         "vantorctl put-config: --data-port: '70000' is not in the range 0..65535"},
        {L({"serve", "--port", "-1"}),
         "vantorctl serve: --port: '-1' is not in the range 0..65535"},
        {L({"scan", "127.0.0.1", "127.0.0.9", "--rate=5"}),
         "vantorctl scan: --rate: '5' is not one of 1, 10, 100, 1000"},
        {L({"reset", "02:56:54:00:0A"}),
         "vantorctl reset: MAC: \"02:56:54:00:0A\" is not of the form XX:XX:XX:XX:XX:XX"},
        {L({"get-log", "127.0.0.10", "f", "--passive", "--active"}),
         "vantorctl get-log: --passive excludes --active"},
    };
    // Every case expects exit status 2, an empty stdout and an untouched home, as the comment
    // above the test states.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        TempDir home;
        const Outcome r = run(VANTORCTL, c.args, home);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // Text ending in a newline splits into one more element than it has lines, so two lines of
        // text give at least three entries; ASSERT_GE 2 only requires that a line follows the
        // reason.
        const QStringList lines = r.err.split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 2) << r.err.toStdString();
        EXPECT_EQ(lines[0], QString::fromUtf8(c.reason));
        // The usage shown must be the failing command's own, e.g. "usage: vantorctl scan " for the
        // scan cases, because c.args[0] is the command in every case.
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("usage: vantorctl ") + c.args[0] + u' '))
            << r.err.toStdString();
        EXPECT_TRUE(home_is_empty(home));
    }

    // A value joined with "=" or following its option is the same value; a repeated option
    // keeps its last. The rate is read (the range is too large at 1/s, not at the default 10/s).
    for (const QStringList& rate :
         {L({"--rate=1"}), L({"--rate", "1"}), L({"--rate", "10", "--rate=1"})}) {
        SCOPED_TRACE(rate.join(QLatin1Char(' ')).toStdString());
        TempDir home;
        const Outcome r = run(VANTORCTL, L({"scan", "127.0.0.0", "127.1.255.255"}) + rate, home);
        EXPECT_EQ(r.status, 2);
        // Whole-stderr equality: this error is a single line with no usage after it.
        EXPECT_EQ(r.err,
                  QStringLiteral("vantorctl scan: the range of 131072 addresses is too large: "
                                 "at most 86400 at 1/s (a day's scan, and never more than "
                                 "16777216)\n"));
    }
}

#ifdef VANTORM
// Built only when the vantorm program is part of the build. "-d1" placed before "--help" must not
// stop help from printing, and its usage line shows that option.
TEST(Cli, VantormHelpAndVersionExitBeforeTheWindow) {
    TempDir home;
    Outcome r = run(VANTORM, {QStringLiteral("--version")}, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, QStringLiteral("vantorm " VANTOR_VERSION "\n"));
    r = run(VANTORM, {QStringLiteral("-d1"), QStringLiteral("--help")}, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("usage: vantorm [-d1]\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("--version")));
    // Neither created settings nor a log in the home directory.
    EXPECT_TRUE(home_is_empty(home));
}

// Both PDFs must exist under HELP_PDF_DIR. The names are UTF-8 literals, converted with fromUtf8
// to build the path.
TEST(Cli, HelpDocumentsAreRenderedBesideTheConsole) {
    for (const char* name : {"Vantor Manager快速入门.pdf", "Vantor Manager参考手册.pdf"}) {
        SCOPED_TRACE(name);
        QFile pdf(QStringLiteral(HELP_PDF_DIR "/") + QString::fromUtf8(name));
        ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
        const QByteArray bytes = pdf.readAll();
        // A PDF starts with the "%PDF-" header and ends with the "%%EOF" marker; trimmed() drops a
        // trailing newline after the marker.
        EXPECT_TRUE(bytes.startsWith("%PDF-"));
        EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
        // Text pages with the Chinese font embedded, not an empty shell.
        EXPECT_GT(bytes.size(), 20000);
        // /FontFile2 is the PDF key for an embedded TrueType font program.
        EXPECT_TRUE(bytes.contains("/FontFile2"));
    }
}
#endif

} // namespace
